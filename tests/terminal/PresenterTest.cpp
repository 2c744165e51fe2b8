// The presenter's own loop on a pseudo terminal of the test's own: keys
// written to its master side, the screen read back from curses.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "TestDialogs.h"
#include "terminal/TerminalPresenter.h"
#include "windowing/Presenter.h"

namespace termtest {
namespace {

constexpr unsigned short kRows = 40, kColumns = 100;
constexpr std::chrono::seconds kDeadline{ 20 };
constexpr char kCancelAll[] = "\x03\x03\x03\x03";  // Ctrl-C: cancels whatever is open
constexpr char kShiftTab[] = "\x1b[Z";

// A terminal with nobody at it but the test. What curses writes is read
// and dropped, so the terminal never blocks it.
class Pty {
public:
    Pty()
    {
        m_master = posix_openpt(O_RDWR | O_NOCTTY);
        if (m_master < 0 || grantpt(m_master) != 0 || unlockpt(m_master) != 0)
            return;
        const int slave = open(ptsname(m_master), O_RDWR | O_NOCTTY);
        if (slave < 0)
            return;
        winsize size{};
        size.ws_row = kRows;
        size.ws_col = kColumns;
        ioctl(m_master, TIOCSWINSZ, &size);
        in = fdopen(slave, "r");
        out = fdopen(dup(slave), "w");
        m_reader = std::thread([this] {
            char buffer[4096];
            while (read(m_master, buffer, sizeof buffer) > 0) {
            }
        });
    }
    ~Pty()
    {
        if (in)
            fclose(in);
        if (out)
            fclose(out);
        // With the terminal side closed, reading the master fails and the
        // reader ends.
        if (m_reader.joinable())
            m_reader.join();
        if (m_master >= 0)
            close(m_master);
    }
    bool Ready() const { return in && out; }
    void Type(const std::string& keys) const { ASSERT_EQ(write(m_master, keys.data(), keys.size()), static_cast<ssize_t>(keys.size())); }

    FILE* in = nullptr;
    FILE* out = nullptr;

private:
    int m_master = -1;
    std::thread m_reader;
};

// Cancels everything if a test's keys did not end its dialog, so a fault
// fails the test instead of hanging it.
class Watchdog {
public:
    explicit Watchdog(const Pty& pty)
        : m_thread([this, &pty] {
              std::unique_lock<std::mutex> lock(m_lock);
              while (!m_done) {
                  if (!m_wake.wait_for(lock, kDeadline, [this] { return m_done; }))
                      pty.Type(kCancelAll);
              }
          })
    {
    }
    ~Watchdog()
    {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_done = true;
        }
        m_wake.notify_all();
        m_thread.join();
    }

private:
    std::mutex m_lock;
    std::condition_variable m_wake;
    bool m_done = false;
    std::thread m_thread;
};

bool Contains(const std::vector<std::string>& rows, const std::string& text)
{
    return std::any_of(rows.begin(), rows.end(), [&](const std::string& row) { return row.find(text) != std::string::npos; });
}

using PresenterTest = TerminalTest;

// The presenter on a terminal of the test's own.
struct PtyPresenter {
    testing::AssertionResult Open()
    {
        std::string error;
        if (!pty.Ready() || !presenter.Open(pty.in, pty.out, error, "xterm"))
            return testing::AssertionFailure() << "no terminal: " << error;
        return testing::AssertionSuccess();
    }
    // Types keys on the terminal and shows the sheet on it until they end it.
    LONG_PTR Show(CPropertySheet& sheet, const std::string& keys)
    {
        pty.Type(keys);
        LONG_PTR result = 0;
        {
            Watchdog watchdog(pty);
            qzwin::SetPresenter(&presenter);
            result = sheet.DoModal();
            qzwin::SetPresenter(nullptr);
        }
        presenter.Close();
        return result;
    }

    Pty pty;
    qzterm::TerminalPresenter presenter;
};

TEST_F(PresenterTest, PostedButtonsTakeEffectBeforeKeysAndANestedBoxReturnsToTheDialog)
{
    PtyPresenter terminal;
    ASSERT_TRUE(terminal.Open());
    qzterm::TerminalPresenter& presenter = terminal.presenter;

    // The page posts Finish when shown, as the barometer page does in a
    // wizard; Enter confirms with Finish only if the post was handled.
    TestPage page(kFirst);
    page.wizardButtons = PSWIZB_BACK | PSWIZB_FINISH;
    std::vector<std::string> screen;
    int answer = 0;
    page.onPress = [&](TestPage& self) {
        screen = presenter.ScreenText();
        answer = self.MessageBox("Really?", "Question", MB_YESNO | MB_ICONQUESTION);
    };
    CPropertySheet wizard("Wizard");
    wizard.SetWizardMode();
    wizard.AddPage(&page);

    // To Press, press it, answer No, back to the box and confirm.
    std::string keys = "\t\t\t\t n";
    for (int i = 0; i < 4; ++i)
        keys += kShiftTab;
    const LONG_PTR result = terminal.Show(wizard, keys + "\r");

    EXPECT_EQ(result, ID_WIZFINISH);
    EXPECT_EQ(page.presses, 1);
    EXPECT_EQ(answer, IDNO);
    ASSERT_EQ(screen.size(), kRows);
    for (const char* text : { " Wizard ", " First ", "[ ] Tick me", "Name:", "[fixed", " alpha", "< Press >",
                              "< Finish >", "< Cancel >" })
        EXPECT_TRUE(Contains(screen, text)) << text;
    EXPECT_FALSE(Contains(screen, "Next")) << "Finish takes the place of Next";
}

TEST_F(PresenterTest, FocusThatTheDialogMovesIsFollowed)
{
    PtyPresenter terminal;
    ASSERT_TRUE(terminal.Open());

    // Press moves the focus to the name, as a list page does after New...:
    // the next keys type there instead of pressing again.
    TestPage page(kFirst);
    page.onPress = [](TestPage& self) { ::SetFocus(::GetDlgItem(self.m_hWnd, kName)); };
    CPropertySheet sheet("Sheet");
    sheet.AddPage(&page);
    EXPECT_EQ(terminal.Show(sheet, "\t\t\t\t xy\r"), IDOK);
    EXPECT_EQ(page.presses, 1);
    EXPECT_EQ(page.edits, 2);  // x and y went to the name
}

TEST_F(PresenterTest, WithoutATerminalDialogsAreCancelledAndBoxesGetTheirLastButton)
{
    qzterm::TerminalPresenter presenter;
    qzwin::SetPresenter(&presenter);
    TestPage page(kFirst);
    page.onPress = [](TestPage&) {};
    CPropertySheet sheet("Nobody");
    sheet.AddPage(&page);
    EXPECT_EQ(sheet.DoModal(), IDCANCEL);
    EXPECT_EQ(presenter.ShowMessageBox(nullptr, "Delete?", "Question", MB_YESNO), IDNO);
    qzwin::SetPresenter(nullptr);
}

}  // namespace
}  // namespace termtest
