// CWeatherPTB: the barometer channel of a station driver. A hidden child
// window that opens the PTB220's named connection through the driver loader,
// polls it on the driver's interval and hands every pressure it reads to the
// driver.
#pragma once

#include <atomic>
#include <memory>

#include "barometer/BarometerAnswer.h"
#include "probe/LineAssembler.h"
#include "station/WeatherHMP.h"
#include "kernel/Object.h"
#include "windowing/CWnd.h"

class CDriver;

constexpr unsigned int PTB_POLL_TIMER_ID = 1;
// Posted to the channel when its connection was lost or found again: a line
// cut by the loss must not be joined to the first answer after it.
constexpr unsigned int WM_PTB_LINK_CHANGED = WM_USER + 0x60;

// Which states of the driver loader's Start mean that the connection did
// not start: not started, open failed and invalid; every other one runs.
bool BarometerStartFailed(unsigned state);

class CWeatherPTB : public CWnd {
public:
    explicit CWeatherPTB(CWeatherHMP* owner);
    ~CWeatherPTB() override;

    bool Start();
    void Stop();
    void SetInterval(int seconds);

    virtual int OnReceive(char* buffer, int length, int reserved);
    void PrefetchForTimer(UINT_PTR nIDEvent) const override;

protected:
    void OnTimer(UINT nIDEvent);
    LRESULT OnDriverData(WPARAM wParam, LPARAM lParam);
    LRESULT OnLinkChanged(WPARAM wParam, LPARAM lParam);
    void SendCommand(char* text);
    void ParseLine(const char* line);

    DECLARE_MESSAGE_MAP()

private:
    friend class CWeatherPTBProbe;  // test access to the protocol state

    void LogFailure();
    const char* Name() const;
    // The line assembly, made if there is none yet; null when memory is short.
    LineAssembler<BarometerLineRule>* Line();

    // Hears the connection's reports on the I/O thread and hands losses and
    // returns to the channel's own thread.
    class LinkWatch : public Error_Handler {
    public:
        void Error(const Object* source, int code, const char* text) override;
        std::atomic<HWND> m_hWnd{nullptr};
    };

    // What a tick reads first, next to the window's own fields.
    CWeatherHMP* m_pOwner;
    const void* m_pOwnerInstrument = nullptr;  // the owner's, as of the last tick: a hint only
    int m_nInterval;
    unsigned int m_nTimer = 0;
    double m_dLastPoll = 0.0;
    PollMemory m_pollMemory;
    AnswerGate m_answers;
    ByteServerSend* m_pSender = nullptr;

    CEvLogger* m_pLogger;
    CDriver* m_pDriver = nullptr;
    ByteClientPost* m_pClient = nullptr;
    // The barometer's receive ring, its indices, state and line buffer:
    // made when the channel first starts or receives, so that a station
    // without a barometer does not carry them.
    std::unique_ptr<LineAssembler<BarometerLineRule>> m_pLine;
    bool m_bStarted = false;
    LinkWatch m_linkWatch;
};
