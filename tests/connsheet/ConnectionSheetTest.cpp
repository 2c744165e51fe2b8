// The connection sheet on a real settings store file, used as a person uses
// it: through the scripted presenter.
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "TempFolder.h"
#include "connsheet/ConnectionIds.h"
#include "connsheet/ConnectionSheet.h"
#include "driverloader/LineSettings.h"
#include "kernel/Registry.h"
#include "windowing/MessageLoop.h"
#include "windowing/Presenter.h"

using namespace connsheet;

namespace {

constexpr char kPath[] = "Stations\\Sheet\\Barometer Connections";

class ConnectionSheetTest : public ::testing::Test {
protected:
    // Every test starts from a store of its own with the same two connections, which the counts
    // and names expected below rely on. A fatal failure here keeps the test body from running.
    void SetUp() override
    {
        ASSERT_FALSE(m_folder.Path().empty());
        Registry::SetDatabasePath(m_folder.File("settings.db"));
        Store("Harbour PTB", "/dev/ttyUSB1", "9600", "7", "even", "1", "none");
        Store("Roof PTB", "sim:ptb220", "9600", "7", "even", "1", "none");
        qzwin::SetPresenter(&m_user);
    }
    void TearDown() override
    {
        // m_user dies with the fixture, so the pointer to it is withdrawn first; then whatever is
        // still queued runs while the test's store is still set.
        qzwin::SetPresenter(nullptr);
        qzwin::RunUntilIdle();
        Registry::SetDatabasePath("");
    }
    static void Store(const std::string& name, const char* device, const char* baud, const char* bits,
                      const char* parity, const char* stop, const char* flow)
    {
        Registry* key = Registry::Create((std::string(kPath) + "\\" + name).c_str(), ARegistry::READ_WRITE, nullptr);
        // An ASSERT leaves only this function, not the test that called it, so a failed Store
        // shows up as a failure while the caller runs on.
        ASSERT_NE(nullptr, key);
        key->WriteString("Device", device);
        key->WriteString("Baud Rate", baud);
        key->WriteString("Data Bits", bits);
        key->WriteString("Parity", parity);
        key->WriteString("Stop Bits", stop);
        key->WriteString("Flow Control", flow);
        Object::Destruct(key);
    }
    // The values stored for a connection; false when it is not there.
    static bool Load(const std::string& name, LineSettings& settings)
    {
        Registry* key = Registry::Create((std::string(kPath) + "\\" + name).c_str(), ARegistry::READ_ONLY, nullptr);
        if (!key)
            return false;
        std::string error;
        // The reason is dropped: a connection that is there but cannot be read gives false just
        // like a missing one.
        const bool ok = ReadConnection(*key, settings, error);
        Object::Destruct(key);
        return ok;
    }
    // Shows a sheet over the stored connections. The steps must be queued on m_user before the
    // call, since it returns only when they have closed the sheet; the choice then stands in name.
    int Run(CString& name, bool allowNone = false)
    {
        CConnectionSheet sheet(name, "Select connection name", 18, nullptr, CString(), allowNone);
        return sheet.Run(kPath);
    }
    // Fills the new-connection dialog.
    void TypeNew(const std::string& name, const std::string& device, const std::string& baud = "9600",
                 const std::string& bits = "7", const std::string& parity = "even", const std::string& stop = "1",
                 const std::string& flow = "none")
    {
        // Only queues the steps and leaves out the closing Confirm, so that a test can type over a
        // single field first. The defaults form a valid connection.
        m_user.Click(IDC_NEW)
            .Type(IDC_NAME, name)
            .Type(IDC_DEVICE, device)
            .Type(IDC_BAUD_RATE, baud)
            .Type(IDC_DATA_BITS, bits)
            .Type(IDC_PARITY, parity)
            .Type(IDC_STOP_BITS, stop)
            .Type(IDC_FLOW_CONTROL, flow);
    }

    qztest::TempFolder m_folder{ "qzconnsheet" };
    qzwin::ScriptedPresenter m_user;
};

TEST_F(ConnectionSheetTest, ChoosingALineGivesItsNameAndCancelLeavesTheStringAlone)
{
    CString name("Roof PTB");
    m_user.Select(IDC_CONNECTIONS, "Harbour PTB").Confirm();
    EXPECT_EQ(IDOK, Run(name));
    EXPECT_STREQ("Harbour PTB", name);
    EXPECT_TRUE(m_user.refused.empty());

    // Another line is selected before the cancel, so a sheet that wrote its selection back at once
    // would be caught here.
    m_user.Select(IDC_CONNECTIONS, "Roof PTB").Cancel();
    EXPECT_EQ(IDCANCEL, Run(name));
    EXPECT_STREQ("Harbour PTB", name);

    // The current name is selected at first, so OK alone keeps it.
    m_user.Confirm();
    EXPECT_EQ(IDOK, Run(name));
    EXPECT_STREQ("Harbour PTB", name);
}

TEST_F(ConnectionSheetTest, ConfirmingWithoutAChoiceAsksForOne)
{
    CString name;
    // The refused Confirm leaves the sheet open, so the script needs the Cancel to end it.
    m_user.Confirm().Cancel();
    EXPECT_EQ(IDCANCEL, Run(name));
    ASSERT_EQ(1u, m_user.boxes.size());
    EXPECT_EQ("Choose a connection, or cancel.", m_user.boxes[0].text);

    // A caller that allows none gets the empty name.
    m_user.Confirm();
    EXPECT_EQ(IDOK, Run(name, true));
    EXPECT_STREQ("", name);
}

TEST_F(ConnectionSheetTest, NewConnectionIsStoredAndChosen)
{
    CString name;
    // Each value differs from the defaults of TypeNew, so a field that was not taken over from the
    // dialog shows up below.
    TypeNew("Mast PTB", "tcp://10.0.0.7:4001", "19200", "8", "none", "2", "rtscts");
    // The first Confirm closes the new-connection dialog, the second the sheet. No Select stands
    // between them: the new connection must already be the selected one.
    m_user.Confirm().Confirm();
    EXPECT_EQ(IDOK, Run(name));
    EXPECT_TRUE(m_user.refused.empty());
    EXPECT_TRUE(m_user.boxes.empty());
    EXPECT_STREQ("Mast PTB", name);
    LineSettings stored;
    ASSERT_TRUE(Load("Mast PTB", stored));
    EXPECT_EQ("tcp://10.0.0.7:4001", stored.device);
    EXPECT_EQ(19200, stored.baud);
    EXPECT_EQ(8, stored.dataBits);
    EXPECT_EQ(LineSettings::PARITY_NONE, stored.parity);
    EXPECT_EQ(2, stored.stopBits);
    EXPECT_EQ(LineSettings::FLOW_RTSCTS, stored.flowControl);
}

// One wrong entry: value is typed into the control field, and the message box must begin with
// says. The name becomes the last part of the test's name.
struct BadField {
    const char* name;
    int field;
    const char* value;
    const char* says;
};

class ConnectionSheetBadField : public ConnectionSheetTest, public ::testing::WithParamInterface<BadField> {};

TEST_P(ConnectionSheetBadField, IsNamedInABoxAndNothingIsWritten)
{
    const BadField& bad = GetParam();
    CString name;
    TypeNew("New PTB", "/dev/ttyS0");
    // The bad value replaces the valid one from TypeNew. Confirm brings up the box and leaves the
    // dialog open, so one Cancel closes the dialog and the next the sheet.
    m_user.Type(bad.field, bad.value).Confirm().Cancel().Cancel();
    EXPECT_EQ(IDCANCEL, Run(name));
    ASSERT_EQ(1u, m_user.boxes.size());
    // Searching backwards from position 0 can match only at the start, so this demands that the
    // message begins with the field's label.
    EXPECT_EQ(0u, m_user.boxes[0].text.rfind(bad.says, 0)) << m_user.boxes[0].text;
    LineSettings stored;
    EXPECT_FALSE(Load("New PTB", stored));
    ASSERT_TRUE(Load("Roof PTB", stored));
    EXPECT_EQ("sim:ptb220", stored.device);  // a taken name is not overwritten
    Registry* key = Registry::Create(kPath, ARegistry::READ_ONLY, nullptr);
    ASSERT_NE(nullptr, key);
    // Still the two from SetUp. This covers the cases that replace the name, where looking for
    // "New PTB" proves nothing: a stored "a\b" would add a third key, "a".
    EXPECT_EQ(2u, key->EnumKeys().size());
    Object::Destruct(key);
}

// Each case spoils one field of an otherwise valid form. "roof ptb" differs from the stored "Roof
// PTB" only in case and must count as taken; port 99999 lies above 65535, the highest there is.
// The last argument names the tests, and those names must be unique and free of spaces and
// punctuation.
INSTANTIATE_TEST_SUITE_P(
    Fields, ConnectionSheetBadField,
    ::testing::Values(BadField{ "EmptyName", IDC_NAME, "", "Name:" },
                      BadField{ "NameWithBackslash", IDC_NAME, "a\\b", "Name:" },
                      BadField{ "NameTaken", IDC_NAME, "roof ptb", "Name:" },
                      BadField{ "NoDevice", IDC_DEVICE, "", "Device:" },
                      BadField{ "BadTcpPort", IDC_DEVICE, "tcp://host:99999", "Device:" },
                      BadField{ "UnsupportedBaud", IDC_BAUD_RATE, "12345", "Baud Rate:" },
                      BadField{ "BaudNotANumber", IDC_BAUD_RATE, "fast", "Baud Rate:" },
                      BadField{ "NineDataBits", IDC_DATA_BITS, "9", "Data Bits:" },
                      BadField{ "FourDataBits", IDC_DATA_BITS, "4", "Data Bits:" },
                      BadField{ "MarkParity", IDC_PARITY, "mark", "Parity:" },
                      BadField{ "ThreeStopBits", IDC_STOP_BITS, "3", "Stop Bits:" },
                      BadField{ "UnknownFlow", IDC_FLOW_CONTROL, "dtr", "Flow Control:" }),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ConnectionSheetTest, EditKeepsTheNameAndStoresNewValues)
{
    CString name;
    // The script goes on after the refused step, so the baud rate is still typed. The first
    // Confirm then closes the edit dialog, the second the sheet.
    m_user.Select(IDC_CONNECTIONS, "Harbour PTB")
        .Click(IDC_EDIT)
        .Type(IDC_NAME, "Renamed")  // refused: a connection keeps its name
        .Type(IDC_BAUD_RATE, "4800")
        .Confirm()
        .Confirm();
    EXPECT_EQ(IDOK, Run(name));
    EXPECT_EQ(1u, m_user.refused.size());
    EXPECT_STREQ("Harbour PTB", name);
    LineSettings stored;
    ASSERT_TRUE(Load("Harbour PTB", stored));
    EXPECT_EQ(4800, stored.baud);
    // The device was not typed, so it must have come through the dialog from the stored values.
    EXPECT_EQ("/dev/ttyUSB1", stored.device);
    EXPECT_FALSE(Load("Renamed", stored));
}

TEST_F(ConnectionSheetTest, DeleteAsksFirst)
{
    CString name;
    // After the No the line must still be there and selected, as the second Delete follows without
    // a new Select.
    m_user.Select(IDC_CONNECTIONS, "Roof PTB").Click(IDC_DELETE).Answer(IDNO).Click(IDC_DELETE).Answer(IDYES);
    // Nothing is selected after the delete: Edit and Delete are disabled.
    m_user.Click(IDC_EDIT).Cancel();
    EXPECT_EQ(IDCANCEL, Run(name));
    EXPECT_EQ(2u, m_user.boxes.size());
    // The refused step is the click on Edit; both clicks on Delete were accepted, one box each.
    EXPECT_EQ(1u, m_user.refused.size());
    LineSettings stored;
    EXPECT_FALSE(Load("Roof PTB", stored));
    EXPECT_TRUE(Load("Harbour PTB", stored));
}

TEST_F(ConnectionSheetTest, EmptyPathListsNothingAndNewCreatesIt)
{
    CString name;
    // Built here and not through Run, which passes no proposed name and always opens kPath.
    CConnectionSheet sheet(name, "Select connection name", 18, nullptr, CString("Proposed"), false);
    // The name is not typed, so the stored key shows that the proposed one was used. The line
    // values left alone must be acceptable as the dialog first shows them.
    m_user.Click(IDC_NEW).Type(IDC_DEVICE, "sim:ptb220").Confirm().Confirm();
    EXPECT_EQ(IDOK, sheet.Run("Stations\\Fresh\\Barometer Connections"));
    EXPECT_STREQ("Proposed", name);
    Registry* key = Registry::Create("Stations\\Fresh\\Barometer Connections\\Proposed", ARegistry::READ_ONLY, nullptr);
    ASSERT_NE(nullptr, key);
    EXPECT_STREQ("sim:ptb220", key->ReadString("Device", ""));
    Object::Destruct(key);
}

}  // namespace
