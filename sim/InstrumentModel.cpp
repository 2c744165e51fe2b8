#include "sim/InstrumentModel.h"

#include <algorithm>
#include <cctype>

#include "sim/Hmp243Model.h"
#include "sim/Ptb220Model.h"

namespace sim {

namespace {

// A command longer than this is not one the instruments know; the rest of
// the line is dropped rather than kept without bound.
constexpr std::size_t kMaxCommand = 80;
constexpr int kMaxGarbage = 4;

bool SameCommand(const std::string& a, const char* b)
{
    std::size_t i = 0;
    for (; i < a.size() && b[i] != '\0'; ++i) {
        if (std::toupper(static_cast<unsigned char>(a[i])) != b[i])
            return false;
    }
    return i == a.size() && b[i] == '\0';
}

std::string Trimmed(const std::string& text)
{
    const auto first = text.find_first_not_of(' ');
    if (first == std::string::npos)
        return {};
    const auto last = text.find_last_not_of(' ');
    return text.substr(first, last - first + 1);
}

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
    std::vector<Output> out;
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
    std::stable_sort(out.begin(), out.end(),
                     [](const Output& a, const Output& b) { return a.delayMs < b.delayMs; });
    return out;
}

void InstrumentModel::OnCommand(const std::string& command, std::vector<Output>& out)
{
    const bool silent = m_options.silentAfter >= 0 && m_nAnswers >= m_options.silentAfter;
    if (silent)
        return;
    const bool send = SameCommand(Trimmed(command), "SEND");
    if (m_options.echo)
        out.push_back({0, command + "\r\n" + (send ? "" : ">")});
    if (!send)
        return;

    ++m_nAnswers;
    // Every draw is made on every answer, so one knob does not shift the
    // sequence that the others see.
    const bool drop = NextUniform() < m_options.dropRate;
    const bool stars = NextUniform() < m_options.starsRate;
    const bool garbage = NextUniform() < m_options.garbageRate;
    const double cut = NextUniform();

    std::string text = FormatReading(stars);
    Drift();
    if (drop)
        return;
    if (garbage)
        text = Garble(text);
    text += "\r\n";
    if (m_options.echo)
        text += ">";

    const int delay = std::max(0, m_options.delayMs);
    if (m_options.split && text.size() > 1) {
        const std::size_t at = 1 + static_cast<std::size_t>(cut * static_cast<double>(text.size() - 1));
        out.push_back({delay, text.substr(0, at)});
        out.push_back({delay + std::max(1, delay / 2), text.substr(at)});
    } else {
        out.push_back({delay, text});
    }
}

std::string InstrumentModel::Garble(const std::string& text)
{
    const int n = 1 + static_cast<int>(NextUniform() * kMaxGarbage);
    const std::size_t at = static_cast<std::size_t>(NextUniform() * static_cast<double>(text.size() + 1));
    std::string noise;
    for (int i = 0; i < n; ++i) {
        // Any byte but a line feed, so that line framing survives the noise.
        char c = static_cast<char>(1 + static_cast<int>(NextUniform() * 255));
        if (c == '\n')
            c = '~';
        noise.push_back(c);
    }
    return text.substr(0, std::min(at, text.size())) + noise + text.substr(std::min(at, text.size()));
}

std::unique_ptr<InstrumentModel> MakeModel(const std::string& name, const ModelOptions& options)
{
    if (name == "hmp243")
        return std::make_unique<Hmp243Model>(options);
    if (name == "ptb220")
        return std::make_unique<Ptb220Model>(options);
    return nullptr;
}

}  // namespace sim
