// The barometer channel's receive path: any bytes, cut anywhere and posted
// to its window. The ring and the 255-character line stay in their bounds,
// every chunk is freed, every reading is a finite number, and the readings
// are those of the same bytes handed straight to the channel in the longest
// chunks.
#include <cmath>
#include <cstring>

#include "FuzzStation.h"
#include "windowing/MessageLoop.h"

using fuzz::Check;

namespace {

struct Outcome {
    std::vector<double> pressures;
    int read, write, lineLen;
};

Outcome Run(const std::string& bytes, const std::vector<std::size_t>& cuts, fuzzstation::Delivery how)
{
    fuzzstation::Station s;
    CWeatherPTB& channel = s.barometer();
    for (const std::string& chunk : fuzzstation::Chunks(bytes, cuts)) {
        fuzzstation::FeedChunk(channel, chunk, how);
        Check(CWeatherPTBProbe::Read(channel) >= 0 && CWeatherPTBProbe::Read(channel) < RING_SIZE,
              "ring read index out of range");
        Check(CWeatherPTBProbe::Write(channel) >= 0 && CWeatherPTBProbe::Write(channel) < RING_SIZE,
              "ring write index out of range");
        Check(CWeatherPTBProbe::LineLen(channel) >= 0 && CWeatherPTBProbe::LineLen(channel) <= PTB_LINE_MAX,
              "line past its bound");
    }
    return { s.target.pressures, CWeatherPTBProbe::Read(channel), CWeatherPTBProbe::Write(channel),
             CWeatherPTBProbe::LineLen(channel) };
}

bool SameReadings(const std::vector<double>& a, const std::vector<double>& b)
{
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const fuzzstation::CutStream input = fuzzstation::SplitInput(data, size);
    const Outcome cut = Run(input.bytes, input.cuts, fuzzstation::Delivery::POSTED);
    const Outcome whole = Run(input.bytes, {}, fuzzstation::Delivery::DIRECT);
    Check(SameReadings(cut.pressures, whole.pressures), "cutting the bytes changed the readings");
    for (double pressure : cut.pressures)
        Check(std::isfinite(pressure), "a reading that is not a finite number");
    Check(cut.read == whole.read && cut.write == whole.write && cut.lineLen == whole.lineLen,
          "cutting the bytes changed the receive state");
    Check(fuzzstation::App().Balanced(), "objects made and ended do not balance");
    return 0;
}
