// A settings file of its own for each test, and a handler that records what
// the store reports.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "TempFolder.h"
#include "kernel/Registry.h"

struct Report {
    int code;
    std::string text;
};

class RecordingHandler : public Error_Handler {
public:
    void Error(const Object*, int code, const char* text) override { reports.push_back({code, text}); }
    bool Heard(int code) const;
    std::vector<Report> reports;
};

// Ends a Registry with Object::Destruct.
struct RegistryEnd {
    void operator()(Registry* r) const { Object::Destruct(r); }
};
using RegistryPtr = std::unique_ptr<Registry, RegistryEnd>;

class StoreTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    RegistryPtr Open(const char* key, ARegistry::Modus modus = ARegistry::READ_WRITE)
    {
        return RegistryPtr(Registry::Create(key, modus, &handler));
    }
    // Points the store at another, new file in the same folder.
    void UseFile(const std::string& name);

    qztest::TempFolder m_folder{ "registry-test" };
    const std::string& folder = m_folder.Path();
    std::string file;
    RecordingHandler handler;
};

std::string ReadFileBytes(const std::string& path);
void WriteFileBytes(const std::string& path, const std::string& bytes);
