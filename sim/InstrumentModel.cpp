#include "sim/InstrumentModel.h"

#include <algorithm>
#include <cctype>

#include "sim/Hmp243Model.h"
#include "sim/ModelSlot.h"
#include "sim/Ptb220Model.h"

namespace sim {

namespace {

// A command longer than this is not one the instruments know; the rest of
// the line is dropped rather than kept without bound.
constexpr std::size_t kMaxCommand = 80;
constexpr int kMaxGarbage = 4;

// The answer being made, one for all the models of a thread: its storage
// is kept, so answering allocates nothing, and a model keeps none of its own.
std::string& Scratch()
{
    thread_local std::string text;
    return text;
}

bool SameCommand(std::string_view a, const char* b)
{
    std::size_t i = 0;
    for (; i < a.size() && b[i] != '\0'; ++i) {
        if (std::toupper(static_cast<unsigned char>(a[i])) != b[i])
            return false;
    }
    return i == a.size() && b[i] == '\0';
}

std::string_view Trimmed(std::string_view text)
{
    const auto first = text.find_first_not_of(' ');
    if (first == std::string_view::npos)
        return {};
    const auto last = text.find_last_not_of(' ');
    return text.substr(first, last - first + 1);
}

// Collects the pieces for the Feed that returns them.
class Collected final : public OutputSink {
public:
    void Put(int delayMs, std::string_view bytes) override { all.push_back({delayMs, std::string(bytes)}); }
    std::vector<Output> all;
};

}  // namespace

InstrumentModel::InstrumentModel(const ModelOptions& options)
    : m_options(options), m_state(options.seed)
{
}

InstrumentModel::~InstrumentModel() = default;

double InstrumentModel::NextUniform()
{
    // splitmix64: small, and the same sequence on every platform.
    m_state += 0x9e3779b97f4a7c15ULL;
    std::uint64_t z = m_state;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    z ^= z >> 31;
    return static_cast<double>(z >> 11) / 9007199254740992.0;
}

std::vector<Output> InstrumentModel::Feed(const char* data, std::size_t count)
{
    Collected out;
    Feed(data, count, out);
    std::stable_sort(out.all.begin(), out.all.end(),
                     [](const Output& a, const Output& b) { return a.delayMs < b.delayMs; });
    return std::move(out.all);
}

void InstrumentModel::Feed(const char* data, std::size_t count, OutputSink& out)
{
    for (std::size_t i = 0; i < count; ++i) {
        const char c = data[i];
        if (c == '\r' || c == '\n') {
            // CR, LF or both in either order end a command; the empty line
            // left by the second one is no command.
            if (!m_line.empty())
                OnCommand(m_line, out);
            m_line.clear();
        } else if (m_line.size() < kMaxCommand) {
            m_line.push_back(c);
        }
    }
}

void InstrumentModel::OnCommand(std::string_view command, OutputSink& out)
{
    const bool silent = m_options.silentAfter >= 0 && m_nAnswers >= m_options.silentAfter;
    if (silent)
        return;
    const bool send = SameCommand(Trimmed(command), "SEND");
    std::string& answer = Scratch();
    if (m_options.echo) {
        answer.assign(command);
        answer += send ? "\r\n" : "\r\n>";
        out.Put(0, answer);
    }
    if (!send)
        return;

    ++m_nAnswers;
    // Every draw is made on every answer, so one knob does not shift the
    // sequence that the others see.
    const bool drop = NextUniform() < m_options.dropRate;
    const bool stars = NextUniform() < m_options.starsRate;
    const bool garbage = NextUniform() < m_options.garbageRate;
    const double cut = NextUniform();

    FormatReading(stars, answer);
    Drift();
    if (drop)
        return;
    if (garbage)
        Garble(answer);
    answer += "\r\n";
    if (m_options.echo)
        answer += ">";

    const int delay = std::max(0, m_options.delayMs);
    const std::string_view text = answer;
    if (m_options.split && text.size() > 1) {
        const std::size_t at = 1 + static_cast<std::size_t>(cut * static_cast<double>(text.size() - 1));
        out.Put(delay, text.substr(0, at));
        out.Put(delay + std::max(1, delay / 2), text.substr(at));
    } else {
        out.Put(delay, text);
    }
}

void InstrumentModel::Garble(std::string& text)
{
    const int n = 1 + static_cast<int>(NextUniform() * kMaxGarbage);
    const std::size_t at = static_cast<std::size_t>(NextUniform() * static_cast<double>(text.size() + 1));
    char noise[kMaxGarbage + 1];
    for (int i = 0; i < n; ++i) {
        // Any byte but a line feed, so that line framing survives the noise.
        char c = static_cast<char>(1 + static_cast<int>(NextUniform() * 255));
        if (c == '\n')
            c = '~';
        noise[i] = c;
    }
    text.insert(std::min(at, text.size()), noise, static_cast<std::size_t>(n));
}

std::unique_ptr<InstrumentModel> MakeModel(const std::string& name, const ModelOptions& options)
{
    if (name == HMP243_MODEL)
        return std::make_unique<Hmp243Model>(options);
    if (name == PTB220_MODEL)
        return std::make_unique<Ptb220Model>(options);
    return nullptr;
}

InstrumentModel* ModelSlot::Make(std::string_view name, const ModelOptions& options)
{
    if (name == HMP243_MODEL)
        return &m_model.emplace<Hmp243Model>(options);
    if (name == PTB220_MODEL)
        return &m_model.emplace<Ptb220Model>(options);
    Reset();
    return nullptr;
}

InstrumentModel* ModelSlot::Get()
{
    if (auto* hmp = std::get_if<Hmp243Model>(&m_model))
        return hmp;
    return std::get_if<Ptb220Model>(&m_model);
}

}  // namespace sim
