/*
 * Checks what kernel objects say about themselves: their name, the classes they answer for, and
 * the errors they report. Small client classes fill in their bases in different ways, and are
 * built singly, in turn and on several threads, to show that each object answers for its own
 * chain. For errors, a reporter sends formatted text to a handler that keeps copies, which the
 * tests read after the call. The last test joins both sides: a server refuses a client of the
 * wrong kind and reports it.
 */
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "TestObjects.h"
#include "kernel/Buffered_Byte_Server.h"
#include "kernel/Byte_Stream.h"

namespace {

// Names every base itself, as a most-derived class of the module does.
class NamedClient : public Byte_Client {
public:
    NamedClient() : Object("NamedClient"), Client_Server("NamedClient"), Byte_Client("NamedClient") {}
};

// Leaves the virtual bases to their defaults.
class QuietClient : public Byte_Client {
public:
    // The most-derived class constructs virtual bases, so Object is default-constructed here
    // whatever Byte_Client would pass it. The name can therefore arrive only through Byte_Client's
    // own argument.
    QuietClient() : Byte_Client("QuietClient") {}
};

class Reporter : public Object {
public:
    Reporter() : Object("Reporter") {}
    // The caller's text goes in as an argument, not as the format, so percent signs in it must
    // come out unchanged.
    void Fail(const char* what) const { ReportError(7, "cannot open %s", what); }
};

// A Client that is not a Byte_Client, for the server to refuse.
class PlainClient : public Client {
};

struct Report {
    const Object* source;
    int code;
    // A copy, so the text can be checked after the reporting call has ended.
    std::string text;
};

class RecordingHandler : public Error_Handler {
public:
    void Error(const Object* source, int code, const char* text) override
    {
        reports.push_back({source, code, text});
    }
    std::vector<Report> reports;
};

struct ChainCase {
    const char* name;
    bool inherited;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ChainCase. Without it a case would be printed as raw bytes, pointer included.
void PrintTo(const ChainCase& c, std::ostream* os)
{
    *os << '"' << c.name << '"';
}

class NamedChainTest : public ::testing::TestWithParam<ChainCase> {
};

TEST_P(NamedChainTest, AnswersForEveryClassOfTheChain)
{
    ObjectPtr<NamedClient> client(new NamedClient);
    EXPECT_EQ(client->IsInheritedFrom(GetParam().name), GetParam().inherited) << GetParam().name;
}

// Classes of the server side must be denied, and so must "byte_client": names are compared with
// their case.
INSTANTIATE_TEST_SUITE_P(Object, NamedChainTest,
    ::testing::Values(ChainCase{"Object", true}, ChainCase{"Client_Server", true}, ChainCase{"Client", true},
        ChainCase{"Byte_Client", true}, ChainCase{"NamedClient", true}, ChainCase{"Byte_Server", false},
        ChainCase{"Server", false}, ChainCase{"byte_client", false}, ChainCase{"", false}),
    [](const ::testing::TestParamInfo<ChainCase>& info) {
        // The index keeps generated names apart even where case is ignored: "3_Byte_Client" and
        // "7_byte_client".
        const std::string name = info.param.name;
        return std::to_string(info.index) + "_" + (name.empty() ? std::string("empty") : name);
    });

TEST(Object, NameIsTheMostDerivedOne)
{
    ObjectPtr<NamedClient> named(new NamedClient);
    ObjectPtr<QuietClient> quiet(new QuietClient);
    ObjectPtr<Buffered_Byte_Server> server(new Buffered_Byte_Server);

    EXPECT_STREQ(named->GetName(), "NamedClient");
    EXPECT_STREQ(quiet->GetName(), "QuietClient");
    EXPECT_TRUE(quiet->IsInheritedFrom("Byte_Client"));
    EXPECT_STREQ(server->GetName(), "Buffered_Byte_Server");
    EXPECT_TRUE(server->IsInheritedFrom("Byte_Server"));
    EXPECT_TRUE(server->IsInheritedFrom("Server"));
    EXPECT_FALSE(server->IsInheritedFrom("Client"));
    // A null name is a legal question and gets the answer no.
    EXPECT_FALSE(server->IsInheritedFrom(nullptr));
    EXPECT_TRUE(named->IsValid());
}

// Objects built the same way share their list of names: one built another
// way beside them must answer for its own chain alone.
TEST(Object, ChainsBuiltInTurnStayApart)
{
    ObjectPtr<NamedClient> named(new NamedClient);
    ObjectPtr<QuietClient> quiet(new QuietClient);
    ObjectPtr<NamedClient> again(new NamedClient);
    ObjectPtr<Buffered_Byte_Server> server(new Buffered_Byte_Server);

    EXPECT_FALSE(quiet->IsInheritedFrom("NamedClient"));
    EXPECT_TRUE(quiet->IsInheritedFrom("QuietClient"));
    EXPECT_FALSE(named->IsInheritedFrom("QuietClient"));
    EXPECT_TRUE(again->IsInheritedFrom("NamedClient"));
    EXPECT_FALSE(server->IsInheritedFrom("Byte_Client"));
    EXPECT_FALSE(server->IsInheritedFrom("NamedClient"));
}

TEST(Object, ChainsBuiltOnSeveralThreadsAtOnceAnswerAlike)
{
    constexpr int kThreads = 4;
    constexpr int kObjects = 200;
    // One slot per thread: each writes only its own element and the vector keeps its size, so no
    // lock is needed. The comparison after the joins also shows which thread went wrong.
    std::vector<int> wrong(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t, &wrong] {
            for (int i = 0; i < kObjects; ++i) {
                ObjectPtr<NamedClient> named(new NamedClient);
                ObjectPtr<QuietClient> quiet(new QuietClient);
                if (!named->IsInheritedFrom("Byte_Client") || !named->IsInheritedFrom("NamedClient") ||
                    quiet->IsInheritedFrom("NamedClient"))
                    ++wrong[t];
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(wrong, std::vector<int>(kThreads, 0));
}

TEST(Object, DestructIgnoresNull)
{
    Object::Destruct(nullptr);
}

TEST(Object, HandlerHearsTheFinishedText)
{
    // Declared before the reporter and so destroyed after it, as the reporter is given its
    // address.
    RecordingHandler handler;
    Reporter reporter;
    // With no handler set the report is dropped, not kept for later: only the second one is
    // counted below.
    reporter.Fail("before a handler");
    reporter.Set_Error_Handler(&handler);
    // Would be misread if the finished text went through formatting again; the handler must get
    // these characters as they stand.
    reporter.Fail("100%s %d %n");

    ASSERT_EQ(handler.reports.size(), 1u);
    EXPECT_EQ(handler.reports[0].source, &reporter);
    EXPECT_EQ(handler.reports[0].code, 7);
    EXPECT_EQ(handler.reports[0].text, "cannot open 100%s %d %n");
}

TEST(Object, LongErrorTextIsCut)
{
    RecordingHandler handler;
    Reporter reporter;
    reporter.Set_Error_Handler(&handler);
    // With the 12 characters of "cannot open " the full text would be 5012 long. The handler must
    // get fewer than 1000, with the beginning kept.
    const std::string longName(5000, 'x');
    reporter.Fail(longName.c_str());

    ASSERT_EQ(handler.reports.size(), 1u);
    const std::string& text = handler.reports[0].text;
    EXPECT_LT(text.size(), 1000u);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(text.rfind("cannot open xxx", 0), 0u);
}

TEST(Object, ServerRefusesAClientThatTakesNoBytes)
{
    RecordingHandler handler;
    ObjectPtr<Byte_Server> server(new Byte_Server);
    ObjectPtr<NamedClient> byteClient(new NamedClient);
    ObjectPtr<PlainClient> plain(new PlainClient);
    server->Set_Error_Handler(&handler);
    server->SetClient(byteClient.get());

    // The refusal must leave the earlier client in place and make exactly one report.
    server->SetClient(plain.get());

    EXPECT_EQ(server->GetClient(), byteClient.get());
    ASSERT_EQ(handler.reports.size(), 1u);
    EXPECT_NE(handler.reports[0].text.find("Client"), std::string::npos);
}

}  // namespace
