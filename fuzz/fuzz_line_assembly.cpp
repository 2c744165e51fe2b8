// The line assembly of both instruments against the byte-wise loop that the
// receive rules describe: any bytes, cut anywhere, and once more in one
// span that may be longer than the ring. After every chunk the indices,
// the state, the line length and the lines closed must be the model's, and
// at the end the ring too.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "ByteWiseModel.h"
#include "FuzzCheck.h"
#include "FuzzStation.h"
#include "barometer/BarometerAnswer.h"
#include "probe/ProbeAnswer.h"

using fuzz::Check;

namespace {

template <class Rule> struct Assembled {
    LineAssembler<Rule> assembler{};
    std::vector<std::string> lines;
    void Receive(const std::string& chunk)
    {
        assembler.Feed({ chunk.data(), chunk.size() }, [this](const char* line, int length) {
            // A zero from the wire may sit inside; the one behind it ends it.
            Check(line[length] == '\0', "a line is not terminated behind its length");
            lines.emplace_back(line, static_cast<std::size_t>(length));
        });
    }
};

template <class Rule> void CheckSame(const ByteWise<Rule>& model, const Assembled<Rule>& a)
{
    Check(a.assembler.Read() == model.read, "the read index differs from the byte-wise loop's");
    Check(a.assembler.Write() == model.write, "the write index differs from the byte-wise loop's");
    Check(a.assembler.State() == model.state, "the state differs from the byte-wise loop's");
    Check(a.assembler.LineLength() == model.lineLen, "the line length differs from the byte-wise loop's");
    Check(a.lines == model.lines, "the lines differ from the byte-wise loop's");
}

template <class Rule> void Compare(const std::vector<std::string>& chunks)
{
    ByteWise<Rule> model;
    Assembled<Rule> a;
    for (const std::string& chunk : chunks) {
        model.Receive(chunk);
        a.Receive(chunk);
        CheckSame(model, a);
    }
    Check(std::memcmp(a.assembler.Ring(), model.ring.data(), RING_SIZE) == 0, "the ring differs from the byte-wise loop's");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const fuzzstation::CutStream input = fuzzstation::SplitInput(data, size);
    const std::vector<std::string> chunks = fuzzstation::Chunks(input.bytes, input.cuts);
    Compare<ProbeLineRule>(chunks);
    Compare<BarometerLineRule>(chunks);
    Compare<ProbeLineRule>({ input.bytes });
    Compare<BarometerLineRule>({ input.bytes });
    return 0;
}
