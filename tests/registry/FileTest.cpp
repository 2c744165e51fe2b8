// The settings file: where it is, how it is made, and files that are not
// ours, which must be refused and left exactly as they were.
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "StoreFixture.h"

namespace {

// Fixed statements on a test's own database, for files of other kinds.
void MakeDatabase(const std::string& path, const char* sql)
{
    // sqlite3_open creates the file when it is missing, so a test needs nothing on disk
    // beforehand.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
}

class FileTest : public StoreTest {
protected:
    // Opening must fail with ERROR_FILE and leave the bytes alone.
    void ExpectRefused()
    {
        // The bytes are taken before the first open, so line-for-line damage, added tables and a
        // rewritten header would all show in the last comparison.
        const std::string before = ReadFileBytes(file);
        // A missing file also reads as empty, and an empty one is accepted as a store (see
        // AnEmptyFileBecomesAStore), so the check below would mean nothing without content.
        ASSERT_FALSE(before.empty());
        // Both modes are tried: read-write, which may create keys, and read-only on the root,
        // which exists in any store.
        EXPECT_FALSE(Open("Station"));
        EXPECT_FALSE(Open("", ARegistry::READ_ONLY));
        // An assertion rather than an expectation, because the next lines index reports[0]. That
        // entry is the first report of the read-write open.
        ASSERT_FALSE(handler.reports.empty());
        EXPECT_EQ(handler.reports[0].code, Registry::ERROR_FILE);
        EXPECT_NE(handler.reports[0].text.find(file), std::string::npos) << handler.reports[0].text;
        EXPECT_EQ(ReadFileBytes(file), before);
    }
};

TEST_F(FileTest, AFileThatIsNotADatabaseIsRefusedUnchanged)
{
    // 100 rounds of 35 bytes give 3500 bytes of text, well past the 100-byte header of an SQLite
    // file, so the refusal cannot come from the file being too short.
    std::string text;
    for (int i = 0; i < 100; ++i) {
        text += "Device=/dev/ttyUSB0\nBaud Rate=9600\n";
    }
    WriteFileBytes(file, text);
    ExpectRefused();
}

TEST_F(FileTest, AForeignDatabaseIsRefusedUnchanged)
{
    // This is a valid SQLite database, but its application_id stays at the default 0, so being
    // readable by SQLite must not be enough to be taken for a store.
    MakeDatabase(file, "CREATE TABLE notes(body TEXT); INSERT INTO notes VALUES('keep me');");
    ExpectRefused();
}

TEST_F(FileTest, AStoreOfANewerFormatIsRefusedUnchanged)
{
    // The application_id is the one the store gives its own files, as
    // TheStoreReadsWithTheSqliteShell checks. Only user_version and the table differ, and the
    // report has to name the format, here 2.
    MakeDatabase(file,
                 "PRAGMA application_id = 1364874068; PRAGMA user_version = 2;"
                 "CREATE TABLE later(x);");
    ExpectRefused();
    EXPECT_NE(handler.reports[0].text.find("format 2"), std::string::npos) << handler.reports[0].text;
}

TEST_F(FileTest, AFileThatCannotBeOpenedIsReported)
{
    UseFile("folder.db");
    // A folder now occupies the path, so it exists but cannot be opened as a database file.
    ASSERT_EQ(mkdir(file.c_str(), 0700), 0);
    EXPECT_FALSE(Open("Station"));
    EXPECT_TRUE(handler.Heard(Registry::ERROR_FILE));
}

TEST_F(FileTest, AnEmptyFileBecomesAStore)
{
    // SQLite takes a file of zero bytes for an empty database. The store must set itself up in it,
    // and the write shows that the result is usable.
    WriteFileBytes(file, "");
    RegistryPtr r = Open("Station");
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->WriteInt("n", 1));
}

TEST_F(FileTest, MissingFoldersAreMadePrivate)
{
    // UseFile only sets the path. Neither a nor a/b exists yet, so the open has to make both.
    UseFile("a/b/settings.db");
    ASSERT_TRUE(Open("Station"));
    for (const char* sub : {"/a", "/a/b"}) {
        struct stat st {};
        ASSERT_EQ(stat((folder + sub).c_str(), &st), 0) << sub;
        // st_mode also holds the file type, so the mask keeps the permission bits. 0700 leaves
        // access to the owner alone, for the outer folder as well as the inner one.
        EXPECT_EQ(st.st_mode & 0777, 0700u) << sub;
    }
}

TEST_F(FileTest, ReopenedStoreKeepsTheValues)
{
    // The temporary object ends with this statement, so the later opens have to find the value in
    // the file.
    ASSERT_TRUE(Open("Station")->WriteString("Name of Connection", "COM3"));
    // Several objects on one file at once see each other's writes.
    RegistryPtr a = Open("Station");
    // The other case names the same key. b is opened before a writes, so reading 5 through b shows
    // that it does not work from values gathered at opening.
    RegistryPtr b = Open("station");
    ASSERT_TRUE(a && b);
    ASSERT_TRUE(a->WriteInt("n", 5));
    EXPECT_EQ(b->ReadInt("n", 0), 5);
    EXPECT_STREQ(b->ReadString("Name of Connection", ""), "COM3");
}

// The environment variables that choose the file, restored afterwards.
class PathFromEnvironment : public StoreTest {
protected:
    // Listed from highest to lowest precedence. m_saved holds the old value of each name at the
    // same index, so both arrays must keep the same length.
    static constexpr std::array<const char*, 3> kNames = {"QZHOST_SETTINGS", "XDG_DATA_HOME", "HOME"};

    void SetUp() override
    {
        // The base sets an explicit path, which outranks the environment. It has to run first, so
        // that the call at the end of this method can take that path away again.
        StoreTest::SetUp();
        for (std::size_t i = 0; i < kNames.size(); ++i) {
            const char* v = std::getenv(kNames[i]);
            // nullopt marks a variable that was not set, which differs from one set to an empty
            // text. The value is copied because later changes to the environment may invalidate
            // getenv's pointer.
            m_saved[i] = v != nullptr ? std::optional<std::string>(v) : std::nullopt;
            unsetenv(kNames[i]);
        }
        Registry::SetDatabasePath("");
    }
    void TearDown() override
    {
        for (std::size_t i = 0; i < kNames.size(); ++i) {
            if (m_saved[i]) {
                setenv(kNames[i], m_saved[i]->c_str(), 1);
            } else {
                unsetenv(kNames[i]);
            }
        }
        StoreTest::TearDown();
    }

private:
    std::array<std::optional<std::string>, 3> m_saved;
};

TEST_F(PathFromEnvironment, FollowsTheOrderOfPrecedence)
{
    // Each step adds a stronger source while the weaker ones stay set, so each result shows who
    // wins. HOME and XDG_DATA_HOME name folders to which a fixed tail is added; QZHOST_SETTINGS is
    // the whole file path.
    setenv("HOME", (folder + "/home").c_str(), 1);
    EXPECT_EQ(Registry::GetDatabasePath(), folder + "/home/.local/share/qzhost/settings.db");
    setenv("XDG_DATA_HOME", (folder + "/data").c_str(), 1);
    EXPECT_EQ(Registry::GetDatabasePath(), folder + "/data/qzhost/settings.db");
    setenv("QZHOST_SETTINGS", (folder + "/chosen.db").c_str(), 1);
    EXPECT_EQ(Registry::GetDatabasePath(), folder + "/chosen.db");
    Registry::SetDatabasePath(folder + "/explicit.db");
    EXPECT_EQ(Registry::GetDatabasePath(), folder + "/explicit.db");
    // Dropping the explicit path brings back the variable's choice, so the explicit path hides the
    // environment without changing it.
    Registry::SetDatabasePath("");
    EXPECT_EQ(Registry::GetDatabasePath(), folder + "/chosen.db");
}

TEST_F(PathFromEnvironment, CreatesTheDefaultFileBelowHome)
{
    setenv("HOME", folder.c_str(), 1);
    ASSERT_TRUE(Open("Station"));
    struct stat st {};
    EXPECT_EQ(stat((folder + "/.local/share/qzhost/settings.db").c_str(), &st), 0);
}

TEST_F(PathFromEnvironment, NoVariableMeansNoStore)
{
    EXPECT_EQ(Registry::GetDatabasePath(), "");
    EXPECT_FALSE(Open("Station"));
    EXPECT_TRUE(handler.Heard(Registry::ERROR_FILE));
}

// Runs the sqlite3 shell on a fixed query; nullopt when there is no shell.
std::optional<std::string> Shell(const std::string& file, const char* query)
{
    // The path stands in single quotes and the query in double quotes, so a query must not contain
    // double quotes, dollar signs or backquotes. Error text is merged into the output and would
    // show up in the comparison.
    const std::string command = "sqlite3 '" + file + "' \"" + query + "\" 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return std::nullopt;
    }
    std::string out;
    char buf[256];
    while (std::fgets(buf, sizeof buf, pipe) != nullptr) {
        out += buf;
    }
    const int status = pclose(pipe);
    // The shell exits with 127 when it cannot find the command. Other exit codes still return the
    // output, so a failing query is not mistaken for a missing sqlite3.
    if (!WIFEXITED(status) || WEXITSTATUS(status) == 127) {
        return std::nullopt;
    }
    return out;
}

TEST_F(FileTest, TheStoreReadsWithTheSqliteShell)
{
    // mkdtemp gives a path without quotes, so it can stand in the command.
    ASSERT_EQ(file.find('\''), std::string::npos);
    {
        // The inner block ends the object before another program opens the file.
        RegistryPtr r = Open("Station\\HMP");
        ASSERT_TRUE(r);
        ASSERT_TRUE(r->WriteString("Name of Connection", "COM7"));
        ASSERT_TRUE(r->WriteBool("Add Barometer", true));
    }
    const std::optional<std::string> id = Shell(file, "PRAGMA application_id");
    if (!id) {
        GTEST_SKIP() << "no sqlite3 shell";
    }
    EXPECT_EQ(*id, "1364874068\n");
    EXPECT_EQ(Shell(file, "PRAGMA journal_mode").value_or(""), "wal\n");
    // The key was opened as HMP and the value written as Name of Connection, yet both are found in
    // lower case: the name columns hold the folded form. The final newline is the shell's row end.
    EXPECT_EQ(Shell(file, "SELECT v.value FROM vals v JOIN keys k ON v.key = k.id"
                          " WHERE k.name = 'hmp' AND v.name = 'name of connection'")
                  .value_or(""),
              "COM7\n");
}

}  // namespace
