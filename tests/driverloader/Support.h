// What the driver loader tests share: a settings store of their own, a
// handler that records reports, a client that collects bytes and a server
// that hands a command to the driver.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TempFolder.h"
#include "driverloader/Driver.h"
#include "driverloader/DriverTuning.h"
#include "kernel/Byte_Stream.h"
#include "kernel/Object.h"

namespace test {

// Long enough never to matter unless something is broken.
constexpr std::chrono::seconds kDeadline{10};

// Waits until pred holds or the deadline passes; true when it holds.
bool WaitUntil(const std::function<bool()>& pred, std::chrono::milliseconds deadline = kDeadline);

struct Report {
    int code;
    std::string text;
};

class RecordingHandler : public Error_Handler {
public:
    void Error(const Object* source, int code, const char* text) override;
    std::vector<Report> Reports() const;
    int Count(int code) const;
    std::string Last() const;
    bool WaitFor(int code, int count = 1);

private:
    mutable std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<Report> m_reports;
};

class CollectingClient : public Byte_Client {
public:
    CollectingClient() : Object("CollectingClient") {}
    ~CollectingClient() override = default;
    bool Send(Byte_Server& server, CL_Mesg msg) override;
    std::string Text() const;
    // Waits until the collected text holds needle.
    bool WaitFor(const std::string& needle);
    void Clear();

private:
    mutable std::mutex m_lock;
    std::condition_variable m_changed;
    std::string m_text;
};

class CommandServer : public Byte_Server {
public:
    CommandServer() : Object("CommandServer") {}
    ~CommandServer() override = default;
    void Send(const std::string& command);
    bool Request(long count) override;
    long MinAvail(long count) override;
    long GetNBytes(unsigned char* dst, long count) override;

private:
    std::string m_pending;
};

// A settings store in a fresh temporary folder, and the tunings that keep
// tests quick.
class StoreTest : public testing::Test {
public:
    using Values = std::vector<std::pair<std::string, std::string>>;

protected:
    void SetUp() override;
    void TearDown() override;

    // Values that look like numbers are written as integers.
    void WriteKey(const std::string& key, const Values& values);
    CDriver* Make(const std::string& key, Byte_Client* client = nullptr);

    RecordingHandler m_handler;
    qztest::TempFolder m_folder{ "qzdrv" };
    const std::string& m_dir = m_folder.Path();
};

struct DriverDeleter {
    void operator()(CDriver* d) const;
};
using DriverPtr = std::unique_ptr<CDriver, DriverDeleter>;

}  // namespace test
