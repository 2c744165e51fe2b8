// What a seeded instrument-sim answers to its first polls, from the same
// models, and the matching of sampled values to those answers.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace e2erun {

struct ProbeAnswer {
    double humidity = 0.0;
    double temperature = 0.0;
};

std::vector<ProbeAnswer> ProbeAnswers(std::uint64_t seed, int count);
std::vector<double> PressureAnswers(std::uint64_t seed, int count);

// For each value, the index of the answer it came from, taking answers in
// order: each value comes from an answer minStep to maxStep after the last
// one's (0 for a reading kept over another interval), the earliest that
// fits. Empty, with the reason in why, when the values do not follow the
// answers so.
template <typename T>
std::optional<std::vector<int>> MatchInOrder(const std::vector<T>& values, const std::vector<T>& answers,
                                             const std::function<bool(const T&, const T&)>& same, int minStep,
                                             int maxStep, std::string& why)
{
    std::vector<int> indexes;
    int at = -1;
    for (size_t i = 0; i < values.size(); ++i) {
        int found = -1;
        for (int j = std::max(0, at + minStep); found < 0 && j <= at + maxStep && j < static_cast<int>(answers.size());
             ++j)
            if (same(values[i], answers[static_cast<size_t>(j)]))
                found = j;
        if (found < 0) {
            why = "value " + std::to_string(i) + " follows no answer after answer " + std::to_string(at);
            return std::nullopt;
        }
        indexes.push_back(found);
        at = found;
    }
    return indexes;
}

bool SameProbe(const ProbeAnswer& a, const ProbeAnswer& b);
bool SamePressure(const double& a, const double& b);

}  // namespace e2erun
