// What the receive-path fuzz targets share: the fixture host set up once per
// process, a driver made by the factory for a target that records what it
// gets, the cut points taken from an input, and a check that each chunk
// handed to a receiver is freed by it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The module tests' access to the drivers' protocol state.
#include "ModuleFixture.h"

#include "FuzzCheck.h"
#include "host_sdk/Ids.h"
#include "windowing/MessageLoop.h"
#include "windowing/Window.h"

namespace fuzzstation {

using fuzz::Check;

// Sets up the process-wide host pieces on first use: application object,
// main window, hand-driven message clock, a settings file of its own.
void Prepare();
fakehost::App& App();

// A target whose clock tells each query to the station, so a barometer
// reading (pressure set, then the time asked for) can be seen one by one.
class RecordingTarget : public fakehost::Target {
public:
    class QueryClock : public fakehost::Clock {
    public:
        void QueryTime(double* seconds) override;
        RecordingTarget* owner = nullptr;
    };

    RecordingTarget();
    QZClock* GetClock() override { return &queryClock; }

    QueryClock queryClock;
    CWeatherHMP* driver = nullptr;
    std::vector<double> pressures;  // the driver's pressure at each time query
};

struct Station {
    Station();
    ~Station();
    Station(const Station&) = delete;
    Station& operator=(const Station&) = delete;

    CWeatherHMP& driver() { return *static_cast<CWeatherHMP*>(station); }
    CWeatherPTB& barometer() { return *CWeatherHMPProbe::Barometer(driver()); }

    RecordingTarget target;
    QZWeatherHMP* station = nullptr;
};

// The input read as a stream with its cut points: the first byte gives the
// number of cuts (up to 15), each cut is the next two bytes (little end
// first) modulo the stream's length plus one; the rest is the stream.
struct CutStream {
    std::string bytes;
    std::vector<std::size_t> cuts;  // sorted, inside [0, bytes.size()]
};
CutStream SplitInput(const std::uint8_t* data, std::size_t size);

// The stream in the chunks its cuts give, none longer than a connection
// hands over; without cuts, in the longest chunks possible.
std::vector<std::string> Chunks(const std::string& bytes, const std::vector<std::size_t>& cuts);

// How a chunk reaches the receiver: posted to its window and taken by the
// message loop, as a connection's I/O thread hands it over, or by a direct
// call.
enum class Delivery { POSTED, DIRECT };

// Watching one block for its free; the receive paths free before returning.
void WatchFree(const void* block);
bool WatchedFreed();

char* CopyToChunk(const std::string& bytes);

// Hands the bytes to the receiver in a chunk block and checks that the
// receiver freed the block.
template <typename Receiver>
void FeedChunk(Receiver& receiver, const std::string& bytes, Delivery how)
{
    char* block = CopyToChunk(bytes);
    WatchFree(block);
    if (how == Delivery::POSTED) {
        Check(::PostMessageA(receiver.GetSafeHwnd(), WM_DRIVER_DATA, reinterpret_cast<WPARAM>(block),
                             static_cast<LPARAM>(bytes.size())) != FALSE,
              "the receiver's window refused a chunk");
        qzwin::RunUntilIdle();
    } else {
        receiver.OnReceive(block, static_cast<int>(bytes.size()), 0);
    }
    Check(WatchedFreed(), "a chunk block was not freed by its receiver");
}

}  // namespace fuzzstation
