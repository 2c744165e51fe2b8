/*
 * Feeds the simulator's own instrument models the same poll, count times over, to predict what a
 * seeded instrument will answer. Each call starts a fresh model from the seed and parses the text
 * of its replies into numbers. The two comparisons fit the same parameter of MatchInOrder.
 */
#include "SimAnswers.h"

#include <cmath>
#include <cstdio>

#include "sim/InstrumentModel.h"

namespace e2erun {

namespace {

// The sinks write the shortest text that reads back as the same double.
constexpr double SAME_VALUE = 1e-9;
const char POLL[] = "SEND\r\n";

std::vector<std::string> Answers(const char* model, std::uint64_t seed, int count)
{
    sim::ModelOptions options;
    options.seed = seed;
    const auto instrument = sim::MakeModel(model, options);
    std::vector<std::string> lines;
    for (int i = 0; i < count; ++i) {
        std::string line;
        // sizeof counts the terminating zero of POLL, so one is taken off and six bytes are fed.
        for (const sim::Output& out : instrument->Feed(POLL, sizeof POLL - 1))
            line += out.bytes;
        lines.push_back(line);
    }
    return lines;
}

}  // namespace

std::vector<ProbeAnswer> ProbeAnswers(std::uint64_t seed, int count)
{
    std::vector<ProbeAnswer> answers;
    for (const std::string& line : Answers("hmp243", seed, count)) {
        ProbeAnswer a;
        // A reply without both numbers is left out, so the result can be shorter than count.
        if (std::sscanf(line.c_str(), "RH=%lf %%RH T=%lf", &a.humidity, &a.temperature) == 2)
            answers.push_back(a);
    }
    return answers;
}

std::vector<double> PressureAnswers(std::uint64_t seed, int count)
{
    std::vector<double> answers;
    for (const std::string& line : Answers("ptb220", seed, count)) {
        double pressure = 0.0;
        if (std::sscanf(line.c_str(), "%lf", &pressure) == 1)
            answers.push_back(pressure);
    }
    return answers;
}

bool SameProbe(const ProbeAnswer& a, const ProbeAnswer& b)
{
    return std::fabs(a.humidity - b.humidity) < SAME_VALUE && std::fabs(a.temperature - b.temperature) < SAME_VALUE;
}

bool SamePressure(const double& a, const double& b)
{
    return std::fabs(a - b) < SAME_VALUE;
}

}  // namespace e2erun
