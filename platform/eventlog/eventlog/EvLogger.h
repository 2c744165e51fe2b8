// The event logger: printf-style texts, finished in a bounded buffer, handed
// to a callback with a kind that says how grave they are.
#pragma once

class ATimeServer;

class AEvLogger {
public:
    enum ELogType {
        Failure = 0,
        Warning = 1,
        Success = 2,
        Information = 3,
    };

    virtual int Print(ELogType type, const char* const format, ...) __attribute__((format(printf, 3, 4))) = 0;

protected:
    ~AEvLogger() = default;
};

// The kinds handed to the callback.
constexpr unsigned long EVLOG_KIND_FAILURE = 0xFF;
constexpr unsigned long EVLOG_KIND_WARNING = 0xFF00;
constexpr unsigned long EVLOG_KIND_SUCCESS = 0x0002;
constexpr unsigned long EVLOG_KIND_INFORMATION = 0x0003;

// Longest text a Print produces; a longer one is cut there.
constexpr int EVLOG_MAX_TEXT = 1024;

class CEvLogger final : public AEvLogger {
public:
    using Callback = int (*)(const char* text, unsigned long kind);

    // Every caller that passes the same name gets the same logger, until it
    // is deleted; the latest callback and time server are the ones used.
    static CEvLogger* Create(const char* const name, Callback callback, ATimeServer* timeServer, bool echo);
    // Ends the logger whoever else holds it; null is ignored.
    static void Delete(CEvLogger* logger);
    // Number of loggers alive (for leak checks).
    static int Count();

    // Formats the text and hands it to the callback on the calling thread;
    // returns the callback's result, 0 without a callback.
    int Print(ELogType type, const char* const format, ...) override __attribute__((format(printf, 3, 4)));

    const char* GetName() const;

private:
    CEvLogger() = default;
    ~CEvLogger();
    struct Impl;
    Impl* m_pImpl = nullptr;
};
