// What the module's unit tests share: the process-wide host pieces (the
// application object, its main window, the hand-driven message clock and a
// settings file of its own) and access to the drivers' protocol state.
#pragma once

#include <cstddef>
#include <cstring>
#include <memory>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "FakeHost.h"
#include "barometer/WeatherPTB.h"
#include "station/WeatherHMP.h"
#include "entry/LoadApp.h"
#include "entry/WeatherHMPFactory.h"
#include "windowing/MessageLoop.h"

// Reaches into the driver's protocol state.
class CWeatherHMPProbe {
public:
    static double& LastPoll(CWeatherHMP& d) { return d.m_dLastPoll; }
    static int Read(CWeatherHMP& d) { return d.m_nRead; }
    static int Write(CWeatherHMP& d) { return d.m_nWrite; }
    static int State(CWeatherHMP& d) { return d.m_nState; }
    static int LineLen(CWeatherHMP& d) { return d.m_nLineLen; }
    static std::string Ring(CWeatherHMP& d) { return std::string(d.m_szRing, RING_SIZE); }
    static double Pressure(CWeatherHMP& d) { return d.m_dPressure; }
    static double& PressureTime(CWeatherHMP& d) { return d.m_dPressureTime; }
    static unsigned Timer(CWeatherHMP& d) { return d.m_nTimer; }
    static ByteClientPost* Client(CWeatherHMP& d) { return d.m_pClient; }
    static ByteServerSend* Sender(CWeatherHMP& d) { return d.m_pSender; }
    static Byte_Server* Server(CWeatherHMP& d) { return d.m_pServer; }
    static CWeatherPTB* Barometer(CWeatherHMP& d) { return d.m_pBarometer; }
    static void Tick(CWeatherHMP& d) { d.OnTimer(HMP_POLL_TIMER_ID); }
    static void PostSample(CWeatherHMP& d, double h, double t) { d.PostSample(h, t); }
};

class CWeatherPTBProbe {
public:
    static double& LastPoll(CWeatherPTB& c) { return c.m_dLastPoll; }
    static int Interval(CWeatherPTB& c) { return c.m_nInterval; }
    static bool Started(CWeatherPTB& c) { return c.m_bStarted; }
    static unsigned Timer(CWeatherPTB& c) { return c.m_nTimer; }
    static CDriver* Driver(CWeatherPTB& c) { return c.m_pDriver; }
    static ByteClientPost* Client(CWeatherPTB& c) { return c.m_pClient; }
    static ByteServerSend* Sender(CWeatherPTB& c) { return c.m_pSender; }
    static int Read(CWeatherPTB& c) { return c.m_nRead; }
    static int Write(CWeatherPTB& c) { return c.m_nWrite; }
    static int LineLen(CWeatherPTB& c) { return c.m_nLineLen; }
    static int State(CWeatherPTB& c) { return c.m_nState; }
    static std::string Ring(CWeatherPTB& c) { return c.m_szRing ? std::string(c.m_szRing, RING_SIZE) : std::string(); }
    static CEvLogger* Logger(CWeatherPTB& c) { return c.m_pLogger; }
    static void Tick(CWeatherPTB& c) { c.OnTimer(PTB_POLL_TIMER_ID); }
    static Error_Handler& LinkWatch(CWeatherPTB& c) { return c.m_linkWatch; }
};

namespace moduletest {

// Pieces picked at random between runs of noise (characters of `noise`),
// some of them longer than the ring, so that the write index laps the read
// index.
template <std::size_t N>
std::string RandomStream(std::mt19937& random, const char* const (&pieces)[N], const char* noise, unsigned shortNoise)
{
    std::string stream;
    while (stream.size() < 30000) {
        const unsigned pick = random() % (N + 3);
        if (pick < N) {
            stream += pieces[pick];
            continue;
        }
        const std::size_t length = random() % (pick == N + 2 ? 6000 : shortNoise);
        stream += std::string(length, noise[random() % std::strlen(noise)]);
    }
    return stream;
}

// A receive path taken byte by byte, as the protocol describes it: the
// oracle for the chunked ones. Rules says which bytes run the parser, which
// start a line, where a line ends and what a complete line gives.
template <class Rules> struct ByteWiseReceiver : Rules {
    std::string ring = std::string(RING_SIZE, '\0');
    int write = 0, read = 0, state = SEARCHING, lineLen = 0;
    char line[LINE_SIZE] = {};

    void Receive(const std::string& chunk)
    {
        for (char c : chunk) {
            ring[write] = c;
            write = (write + 1) % RING_SIZE;
            if (state != SEARCHING || Rules::Parses(c))
                Parse();
        }
    }
    void Parse()
    {
        if (state == SEARCHING) {
            for (; read != write; read = (read + 1) % RING_SIZE)
                if (Rules::Starts(ring[read])) {
                    state = COLLECTING;
                    lineLen = 0;
                    break;
                }
        }
        if (state == COLLECTING) {
            while (read != write) {
                const char c = ring[read];
                line[lineLen++] = c;
                read = (read + 1) % RING_SIZE;
                if (Rules::Ends(c, lineLen)) {
                    state = COMPLETE;
                    break;
                }
            }
        }
        if (state == COMPLETE) {
            line[lineLen] = '\0';
            Rules::Complete(line);
            state = SEARCHING;
        }
    }
};


// The process-wide pieces, made once by the test main.
fakehost::App& App();
qzwin::ManualClock& MessageClock();
const std::string& SettingsPath();
fakehost::Host& SharedHost();

// Hands a copy of the bytes to a receiver the way ByteClientPost does: as a
// chunk block that the receiver frees.
char* Chunk(const std::string& bytes);

// A driver made by the factory for a fresh host, with a target window.
struct Station {
    Station();
    ~Station();
    Station(const Station&) = delete;
    Station& operator=(const Station&) = delete;

    CWeatherHMP& driver() { return *static_cast<CWeatherHMP*>(station); }
    void Feed(const std::string& bytes) { driver().OnReceive(Chunk(bytes), static_cast<int>(bytes.size()), 0); }
    // Advances the message clock by one tick and runs the loop.
    void RunTick();

    // One host for every station: the module keeps one log output pointer
    // for all its drivers, as a process has one host.
    fakehost::Host& host;
    fakehost::Target target;
    QZWeatherHMP* station = nullptr;
};

}  // namespace moduletest
