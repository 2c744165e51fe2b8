/*
 * Checks how ref-counted records report their construction and their end to the application
 * object: under which name, how often, and with the lock held. The fixture's counting application
 * hears these reports without being passed to a record, so a test builds, copies or ends objects
 * and then compares the counts. WeatherData records live on the heap and end through Release or
 * Delete, while plain RefCount objects may also sit on the stack. The two NoManager tests run
 * without a counting application, where records must still work and leave the lock free.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "CountingApp.h"
#include "records/RefCount.h"
#include "records/RefCountLock.h"
#include "records/WeatherData.h"
#include "host_sdk/Ids.h"

namespace {

// GetCount of the lock reads 1 while nobody holds it and 0 while it is held, so a free lock is not
// zero.
constexpr int LOCK_FREE = 1;

class Reporting : public testing::Test {
protected:
    // Built anew for each test, so every count starts at zero and no test depends on another's
    // records.
    CountingApp m_app;
};

TEST_F(Reporting, WeatherSampleIsCountedOnceUnderItsOwnName)
{
    WeatherData* record = new WeatherData(1e9, 21.5, 45.0, INVALID_VALUE);
    EXPECT_EQ(1, m_app.Increments("WeatherData"));
    EXPECT_EQ(0, m_app.Decrements("WeatherData"));
    EXPECT_EQ(1, m_app.Reports());

    record->Release();
    EXPECT_EQ(1, m_app.Decrements("WeatherData"));
    EXPECT_EQ(2, m_app.Reports());
    // The base constructors and destructors run too, yet must not report on their own: one sample
    // gives two reports in total, not two per level.
    for (const char* base : {"RefCount", "NotifyData", "ADataBlock", "AWeatherData"}) {
        EXPECT_EQ(0, m_app.Increments(base)) << base;
        EXPECT_EQ(0, m_app.Decrements(base)) << base;
    }
    EXPECT_EQ(0, m_app.BadReports());
}

TEST_F(Reporting, DefaultConstructedSampleIsCountedToo)
{
    WeatherData* record = new WeatherData();
    EXPECT_EQ(1, record->Delete());
    EXPECT_EQ(1, m_app.Increments("WeatherData"));
    EXPECT_EQ(1, m_app.Decrements("WeatherData"));
}

TEST_F(Reporting, CloneIsReportedAsAnObjectOfItsOwn)
{
    WeatherData* record = new WeatherData(5.0, 1.0, 2.0, 3.0);
    NotifyData* copy = record->Clone();
    ASSERT_NE(nullptr, copy);
    EXPECT_EQ(2, m_app.Increments("WeatherData"));

    record->Delete();
    EXPECT_EQ(1, m_app.Decrements("WeatherData"));
    copy->Delete();
    EXPECT_EQ(2, m_app.Decrements("WeatherData"));
}

TEST_F(Reporting, CopyOfRefCountCountsOneMoreUnderTheCopiedName)
{
    {
        RefCount original("Probe");
        RefCount copy(original);
        EXPECT_EQ(2, m_app.Increments("Probe"));
    }
    EXPECT_EQ(2, m_app.Decrements("Probe"));
}

TEST_F(Reporting, AssignmentReportsNothingAndMovesTheName)
{
    {
        RefCount source("Source");
        RefCount target("Target");
        // Two reports so far, one for each constructor; the assignment must leave the count there.
        const int before = m_app.Reports();
        target = source;
        EXPECT_EQ(before, m_app.Reports());
    }
    // The target now ends under the name it took over.
    EXPECT_EQ(2, m_app.Decrements("Source"));
    // Target was counted up once and is never counted down, while Source goes up once and down
    // twice. Increments and decrements per name therefore match only if assignment stays between
    // objects of the same name.
    EXPECT_EQ(0, m_app.Decrements("Target"));
}

TEST_F(Reporting, SelfAssignmentKeepsTheName)
{
    {
        RefCount object("Self");
        RefCount& same = object;
        object = same;
    }
    EXPECT_EQ(1, m_app.Decrements("Self"));
}

TEST_F(Reporting, SampleAssignmentReportsNothing)
{
    WeatherData* a = new WeatherData(1.0, 2.0, 3.0, 4.0);
    WeatherData* b = new WeatherData();
    const int before = m_app.Reports();
    *b = *a;
    EXPECT_EQ(before, m_app.Reports());
    a->Delete();
    b->Delete();
    EXPECT_EQ(2, m_app.Decrements("WeatherData"));
}

TEST_F(Reporting, NameIsTheObjectsOwnCopy)
{
    char name[] = "Volatile";
    RefCount* object = new RefCount(name);
    // Both texts have eight characters plus the terminator, so the nine bytes of sizeof name fit
    // exactly. An object that kept the pointer would now end as "Changed!".
    std::memcpy(name, "Changed!", sizeof name);
    delete object;
    EXPECT_EQ(1, m_app.Decrements("Volatile"));
    EXPECT_EQ(0, m_app.Decrements("Changed!"));
}

TEST_F(Reporting, NullNameIsNotReported)
{
    // Covers both ends of the object's life: neither the constructor nor the destructor may report
    // without a name.
    delete new RefCount(nullptr);
    EXPECT_EQ(0, m_app.Reports());
}

TEST_F(Reporting, EveryReportIsMadeUnderTheLockAndReleasesIt)
{
    int reportsUnlocked = 0;
    // Runs inside each report, on the reporting thread. A count other than 0 at that moment means
    // the report came without the lock held.
    m_app.OnReport([&] {
        if (RefCountLock.GetCount() != 0)
            ++reportsUnlocked;
    });
    WeatherData* record = new WeatherData();
    EXPECT_EQ(LOCK_FREE, RefCountLock.GetCount());
    NotifyData* copy = record->Clone();
    record->Release();
    copy->Delete();
    EXPECT_EQ(LOCK_FREE, RefCountLock.GetCount());
    // Two constructions and two ends; this also proves that the callback had something to check.
    EXPECT_EQ(4, m_app.Reports());
    EXPECT_EQ(0, reportsUnlocked);
}

TEST_F(Reporting, IncrementsMatchDecrementsOnceAllRecordsAreGone)
{
    std::vector<NotifyData*> records;
    for (int i = 0; i < 10; ++i) {
        WeatherData* record = new WeatherData(i, i, i, i);
        records.push_back(record);
        records.push_back(record->Clone());
    }
    {
        RefCount a("Other");
        RefCount b(a);
    }
    for (NotifyData* record : records)
        record->Delete();

    // Ten records and ten clones make 20. The two "Other" objects have ended with their block, so
    // their balance must be zero as well.
    EXPECT_EQ(20, m_app.Increments("WeatherData"));
    for (const auto& [name, balance] : m_app.Balance())
        EXPECT_EQ(0, balance) << name;
}

TEST_F(Reporting, RecordsFromSeveralThreadsEnterTheManagerOneAtATime)
{
    constexpr int THREADS = 4;
    constexpr int RECORDS_PER_THREAD = 500;
    std::vector<std::thread> producers;
    for (int t = 0; t < THREADS; ++t) {
        // Needs no capture, because RECORDS_PER_THREAD is a constant expression. Each round makes
        // two objects and ends both, so four threads of 500 rounds give 4000 increments and 4000
        // decrements.
        producers.emplace_back([] {
            for (int i = 0; i < RECORDS_PER_THREAD; ++i) {
                WeatherData* record = new WeatherData(i, 1.0, 2.0, 3.0);
                record->Clone()->Delete();
                record->Release();
            }
        });
    }
    for (std::thread& producer : producers)
        producer.join();

    // Read after the joins, when no producer can still report. A value of 2 or more would mean
    // that two threads were inside the manager together.
    EXPECT_EQ(1, m_app.MostAtOnce());
    EXPECT_EQ(2 * THREADS * RECORDS_PER_THREAD, m_app.Increments("WeatherData"));
    EXPECT_EQ(2 * THREADS * RECORDS_PER_THREAD, m_app.Decrements("WeatherData"));
    EXPECT_EQ(LOCK_FREE, RefCountLock.GetCount());
}

// An application that is not a manager: the cross-cast must find nothing.
TEST(NoManager, AppWithoutManagerInterfaceGetsNoCalls)
{
    CWinApp app("plain");
    WeatherData* record = new WeatherData(1e9, 21.5, 45.0, INVALID_VALUE);
    NotifyData* copy = record->Clone();
    EXPECT_EQ(21.5, record->Temperatur());
    record->Release();
    EXPECT_EQ(1, copy->Delete());
    EXPECT_EQ(LOCK_FREE, RefCountLock.GetCount());
}

TEST(NoManager, NoApplicationObject)
{
    // A precondition of this test: an application object left alive by an earlier one would turn
    // it into a repeat of the case above.
    ASSERT_EQ(nullptr, AfxGetApp());
    WeatherData* record = new WeatherData(7.0, 1.0, 2.0, 3.0);
    EXPECT_EQ(7.0, record->Rtime());
    EXPECT_EQ(1, record->Delete());
    EXPECT_EQ(LOCK_FREE, RefCountLock.GetCount());
}

}  // namespace
