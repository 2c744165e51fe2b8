// A model of a serial instrument in STOP mode: it is fed the bytes it
// receives and gives back what it would send, with the delay after which each
// piece goes out. Deterministic for a given seed.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace sim {

// Every model keeps a copy: the small fields go together.
struct ModelOptions {
    std::uint64_t seed = 1;
    int delayMs = 30;           // from the end of a command to its answer
    bool echo = false;          // echo commands and print a ">" prompt
    bool split = false;         // answers go out in two pieces
    double garbageRate = 0.0;   // share of answers with stray bytes mixed in
    double dropRate = 0.0;      // share of answers never sent
    double starsRate = 0.0;     // share of answers with stars for the value
    long silentAfter = -1;      // stop answering after this many; <0 never
};

// One piece of output, due delayMs after the command that caused it.
struct Output {
    int delayMs = 0;
    std::string bytes;
};

// Takes the pieces of output as a command makes them; a sink that keeps them
// orders them by delay itself, keeping the order of equal delays.
class OutputSink {
public:
    virtual void Put(int delayMs, std::string_view bytes) = 0;

protected:
    ~OutputSink() = default;
};

class InstrumentModel {
public:
    explicit InstrumentModel(const ModelOptions& options);
    virtual ~InstrumentModel();
    InstrumentModel(const InstrumentModel&) = delete;
    InstrumentModel& operator=(const InstrumentModel&) = delete;

    // Takes received bytes; returns what they make the instrument send, in
    // order of their delays.
    std::vector<Output> Feed(const char* data, std::size_t count);
    // The same pieces handed to OUT as they are made. Once the buffers have
    // grown to the longest answer, it allocates nothing.
    void Feed(const char* data, std::size_t count, OutputSink& out);

    // Answers given so far (dropped ones count, silenced ones do not).
    long Answers() const { return m_nAnswers; }
    const ModelOptions& Options() const { return m_options; }

protected:
    // The answer line without CR LF, for the current reading, over TEXT;
    // stars when asked and the instrument has them.
    virtual void FormatReading(bool stars, std::string& text) const = 0;
    // Moves the readings on by one step.
    virtual void Drift() = 0;

    // Uniform in [0, 1), from the seeded generator.
    double NextUniform();

private:
    void OnCommand(std::string_view command, OutputSink& out);
    void Garble(std::string& text);

    ModelOptions m_options;
    std::uint64_t m_state;
    std::string m_line;
    long m_nAnswers = 0;
};

// The models' names, as a sim: device and instrument-sim give them.
inline constexpr std::string_view HMP243_MODEL = "hmp243";
inline constexpr std::string_view PTB220_MODEL = "ptb220";

// HMP243_MODEL or PTB220_MODEL; null for another name.
std::unique_ptr<InstrumentModel> MakeModel(const std::string& name, const ModelOptions& options);

}  // namespace sim
