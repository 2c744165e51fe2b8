// CWeatherHMP: the station driver. A hidden dialog window that polls the
// HMP243 probe on interval boundaries, turns its answers into weather
// samples for the host's target window, and owns the barometer channel.
// Everything runs on the thread that created the driver.
#pragma once

#include "host_sdk/QZDecoder.h"
#include "host_sdk/StationSettings.h"
#include "probe/AnswerGate.h"
#include "probe/LineAssembler.h"
#include "probe/PollRule.h"
#include "probe/ProbeAnswer.h"
#include "probe/StaleRule.h"
#include "station/NotifyTarget.h"
#include "windowing/CDialog.h"

class ByteClientPost;
class ByteServerSend;
class CEvLogger;
class CWeatherPTB;
class QZInstrument;
class QZLogOutput;

constexpr unsigned int HMP_POLL_TIMER_ID = 1234;
constexpr unsigned int POLL_TICK_MS = 1000;
constexpr int DEFAULT_INTERVAL = station_settings::DEFAULT_INTERVAL;
constexpr long COMMAND_CAPACITY = 255;
extern const char* const WEATHER_HMP_NAME;

// Hands the event logger's texts to the host's log output interface.
int LogCallback(const char* text, unsigned long kind);

// The answers of a connection (who) that no poll asked for: the first as a
// warning when it comes, their count when the connection stops.
void LogFirstUnasked(CEvLogger* logger, const char* who, const AnswerGate& answers);
void LogUnaskedAtStop(CEvLogger* logger, const char* who, const AnswerGate& answers);

class CWeatherHMP : public CDialog, public NotifyTarget, public QZWeatherHMP {
public:
    explicit CWeatherHMP(CWnd* pParent);
    ~CWeatherHMP() override;

    // QZWeatherHMP, in slot order.
    int Release() override;
    bool Supports(long value) override;
    const char* GetName() override;
    bool Attach(QZUnknown* host) override;
    int SetTarget(QZTargetSource* source) override;
    bool Start(Byte_Server* server, Byte_Client* commandClient, QZConnection* connection, long fourth) override;
    void Stop() override;
    CString GetConnectionInfo() override;
    int GetDecoderType() override;
    void Reset() override;
    bool Enable(long value) override;
    bool Disable() override;
    bool IsEnabled() override;
    void SetInterval(int seconds) override;
    void SetRegistryKey(CString key) override;
    CPropertyPage* CreatePropertyPage() override;
    void DeletePropertyPage(CPropertyPage* page) override;
    void LoadSettings(CString key) override;
    void SetConnectionName(const CString& name) override;
    CString GetConnectionName() override;
    bool GetAddBarometer() override;
    void SetAddBarometer(bool add) override;
    bool RestartBarometer() override;
    CString GetRegistryKey() override;

    void Initialize(ATimeServer* timeServer);
    double CurrentTime();
    // Hints for the ticks of many stations, which change nothing: where the
    // fields that CurrentTime reads lie, and the instrument it asked last.
    const void* CurrentTimeFields() const { return &m_pTarget; }
    const void* LastInstrument() const { return m_pInstrument; }
    void PrefetchForTimer(UINT_PTR nIDEvent) const override;
    CEvLogger* GetLogger() { return m_pLogger; }
    int GetInterval() { return m_nInterval; }
    void SetBarometerReading(double pressure);

    int OnReceive(char* buffer, int length, int reserved) override;

protected:
    void OnTimer(UINT nIDEvent);
    LRESULT OnDriverData(WPARAM wParam, LPARAM lParam);
    void SendCommand(char* text);
    void ParseLine(const char* line);
    void PostSample(double humidity, double temperature);

    DECLARE_MESSAGE_MAP()

private:
    friend class CWeatherHMPProbe;  // test access to the protocol state

    // What a tick reads, side by side behind the window's own fields: with
    // thousands of stations a tick is otherwise a cache miss per field.
    CWnd* m_pTarget = nullptr;
    CWnd* m_pInstrumentOf = nullptr;         // the target m_pInstrument was cast from
    QZInstrument* m_pInstrument = nullptr;
    double m_dLastPoll = 0.0;
    int m_nInterval = DEFAULT_INTERVAL;
    unsigned int m_nTimer = 0;
    PollMemory m_pollMemory;
    AnswerGate m_answers;
    Byte_Client* m_pCommandClient = nullptr;
    ByteServerSend* m_pSender = nullptr;

    CEvLogger* m_pLogger = nullptr;
    QZUnknown* m_pHost = nullptr;
    QZConnection* m_pConnection = nullptr;
    ByteClientPost* m_pClient = nullptr;
    Byte_Server* m_pServer = nullptr;
    CWeatherPTB* m_pBarometer = nullptr;
    double m_dPressure;
    double m_dPressureTime = 0.0;
    bool m_bEnabled = false;
    bool m_bAddBarometer = false;
    CString m_strConnectionName;
    CString m_strRegistryKey;
    // The probe's receive ring, its indices, state and line buffer.
    LineAssembler<ProbeLineRule> m_line;
};
