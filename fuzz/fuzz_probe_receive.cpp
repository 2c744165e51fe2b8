// The probe's receive path: any bytes, cut anywhere and posted to a driver's
// window as a connection hands them over. The ring and line stay in their
// bounds, every chunk and record is freed, and the samples are those of the
// same bytes handed straight to the driver in the longest chunks.
#include <cstring>

#include "FuzzStation.h"
#include "windowing/MessageLoop.h"

using fuzz::Check;

namespace {

void CheckBounds(CWeatherHMP& d)
{
    Check(CWeatherHMPProbe::Read(d) >= 0 && CWeatherHMPProbe::Read(d) < RING_SIZE, "ring read index out of range");
    Check(CWeatherHMPProbe::Write(d) >= 0 && CWeatherHMPProbe::Write(d) < RING_SIZE, "ring write index out of range");
    Check(CWeatherHMPProbe::LineLen(d) >= 0 && CWeatherHMPProbe::LineLen(d) <= PROBE_LINE_MAX, "line past its bound");
}

struct Outcome {
    std::vector<fakehost::Sample> samples;
    int read, write, state, lineLen;
};

Outcome Run(const std::string& bytes, const std::vector<std::size_t>& cuts, fuzzstation::Delivery how)
{
    const int before = fuzzstation::App().Increments("WeatherData");
    Outcome out;
    {
        fuzzstation::Station s;
        for (const std::string& chunk : fuzzstation::Chunks(bytes, cuts)) {
            fuzzstation::FeedChunk(s.driver(), chunk, how);
            CheckBounds(s.driver());
        }
        qzwin::RunUntilIdle();
        CWeatherHMP& d = s.driver();
        out = { s.target.samples, CWeatherHMPProbe::Read(d), CWeatherHMPProbe::Write(d), CWeatherHMPProbe::State(d),
                CWeatherHMPProbe::LineLen(d) };
    }
    const int made = fuzzstation::App().Increments("WeatherData") - before;
    Check(static_cast<std::size_t>(made) == out.samples.size(), "a record made did not reach the target");
    Check(fuzzstation::App().Balanced(), "records made and ended do not balance");
    return out;
}

bool SameSamples(const std::vector<fakehost::Sample>& a, const std::vector<fakehost::Sample>& b)
{
    if (a.size() != b.size())
        return false;
    // Bitwise, so that a NaN read from "nan" matches itself.
    for (std::size_t i = 0; i < a.size(); ++i) {
        const fakehost::Sample& x = a[i];
        const fakehost::Sample& y = b[i];
        const double xs[] = { x.time, x.temperature, x.humidity, x.pressure };
        const double ys[] = { y.time, y.temperature, y.humidity, y.pressure };
        if (std::memcmp(xs, ys, sizeof(xs)) != 0 || x.status != y.status || x.stationId != y.stationId)
            return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const fuzzstation::CutStream input = fuzzstation::SplitInput(data, size);
    const Outcome cut = Run(input.bytes, input.cuts, fuzzstation::Delivery::POSTED);
    const Outcome whole = Run(input.bytes, {}, fuzzstation::Delivery::DIRECT);
    Check(SameSamples(cut.samples, whole.samples), "cutting the bytes changed the samples");
    Check(cut.read == whole.read && cut.write == whole.write && cut.state == whole.state &&
              cut.lineLen == whole.lineLen,
          "cutting the bytes changed the receive state");
    return 0;
}
