// What the module's unit tests share: the process-wide host pieces (the
// application object, its main window, the hand-driven message clock and a
// settings file of its own) and access to the drivers' protocol state.
#pragma once

#include <memory>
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
    static int Read(CWeatherHMP& d) { return d.m_line.Read(); }
    static int Write(CWeatherHMP& d) { return d.m_line.Write(); }
    static int State(CWeatherHMP& d) { return d.m_line.State(); }
    static int LineLen(CWeatherHMP& d) { return d.m_line.LineLength(); }
    static std::string Ring(CWeatherHMP& d) { return std::string(d.m_line.Ring(), RING_SIZE); }
    static double Pressure(CWeatherHMP& d) { return d.m_dPressure; }
    static double& PressureTime(CWeatherHMP& d) { return d.m_dPressureTime; }
    static unsigned Timer(CWeatherHMP& d) { return d.m_nTimer; }
    static ByteClientPost* Client(CWeatherHMP& d) { return d.m_pClient; }
    static ByteServerSend* Sender(CWeatherHMP& d) { return d.m_pSender; }
    static Byte_Server* Server(CWeatherHMP& d) { return d.m_pServer; }
    static CWeatherPTB* Barometer(CWeatherHMP& d) { return d.m_pBarometer; }
    static QZUnknown* Host(CWeatherHMP& d) { return d.m_pHost; }
    static void Tick(CWeatherHMP& d) { d.OnTimer(HMP_POLL_TIMER_ID); }
    // As a poll does: the next complete answer is taken.
    static void Ask(CWeatherHMP& d) { d.m_answers.Polled(); }
    static long Unasked(CWeatherHMP& d) { return d.m_answers.Unasked(); }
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
    // A channel that never started or received has no ring yet: it is empty.
    static int Read(CWeatherPTB& c) { return c.m_pLine ? c.m_pLine->Read() : 0; }
    static int Write(CWeatherPTB& c) { return c.m_pLine ? c.m_pLine->Write() : 0; }
    static int LineLen(CWeatherPTB& c) { return c.m_pLine ? c.m_pLine->LineLength() : 0; }
    static int State(CWeatherPTB& c) { return c.m_pLine ? c.m_pLine->State() : SEARCHING; }
    static bool HasRing(CWeatherPTB& c) { return c.m_pLine != nullptr; }
    static CEvLogger* Logger(CWeatherPTB& c) { return c.m_pLogger; }
    static void Tick(CWeatherPTB& c) { c.OnTimer(PTB_POLL_TIMER_ID); }
    static void Ask(CWeatherPTB& c) { c.m_answers.Polled(); }
    static long Unasked(CWeatherPTB& c) { return c.m_answers.Unasked(); }
    static Error_Handler& LinkWatch(CWeatherPTB& c) { return c.m_linkWatch; }
};

namespace moduletest {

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
