/*
 * Checks the values a WeatherData record holds and how they pass through Clone, assignment, its
 * base classes and the split of time into seconds of week. The Sample fixture supplies one record
 * with known readings and releases it afterwards; tests that need other values create and end
 * their own. Clone and assignment differ on purpose in the checks: a clone starts with the status
 * of a new record, an assigned record takes over the source's status.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "records/Gps_Time.h"
#include "records/WeatherData.h"
#include "host_sdk/Ids.h"

// The host's archive; records write nothing into it.
class SOArchive {};

namespace {

// Expected after either constructor and after Clone, whatever status the cloned record had.
constexpr int NEW_STATUS = 4370;

// Records end only through Delete or Release; this ends the one held.
class Sample : public testing::Test {
protected:
    ~Sample() override
    {
        // Null once a test has ended the record itself; releasing it here as well would end it
        // twice.
        if (m_pRecord != nullptr)
            m_pRecord->Release();
    }

    WeatherData* m_pRecord = new WeatherData(1e9, 21.5, 45.0, INVALID_VALUE);
};

TEST_F(Sample, ReturnsItsReadingsAndTheStatusOfANewRecord)
{
    EXPECT_EQ(1e9, m_pRecord->Rtime());
    EXPECT_EQ(1e9, m_pRecord->RSec());
    // 1e9 seconds are 1653 whole weeks of 604800 seconds, which make 999734400, and 265600 seconds
    // over.
    EXPECT_EQ(265600.0, m_pRecord->Sec());
    EXPECT_EQ(21.5, m_pRecord->Temperatur());
    EXPECT_EQ(45.0, m_pRecord->Humidity());
    // The fixture passes INVALID_VALUE as the pressure; the literal pins both its value and that
    // the record hands it back without treating it specially.
    EXPECT_EQ(-999.9, m_pRecord->Pressure());
    EXPECT_EQ(NEW_STATUS, m_pRecord->GetStatus());
    EXPECT_EQ(0, m_pRecord->GetStationID());
}

TEST(SampleValues, DefaultRecordIsAllZero)
{
    WeatherData* record = new WeatherData();
    EXPECT_EQ(0.0, record->Rtime());
    EXPECT_EQ(0.0, record->Temperatur());
    EXPECT_EQ(0.0, record->Humidity());
    EXPECT_EQ(0.0, record->Pressure());
    // The one value here that is not zero: the default constructor sets the same status as the one
    // with readings.
    EXPECT_EQ(NEW_STATUS, record->GetStatus());
    EXPECT_EQ(0, record->GetStationID());
    record->Delete();
}

TEST_F(Sample, OneAddressForEveryLevelOfTheChain)
{
    // A void pointer keeps nothing but the address, so the comparisons hold only while no upcast
    // shifts the pointer. Another non-empty base placed ahead of the chain could break this.
    const void* address = m_pRecord;
    EXPECT_EQ(address, static_cast<const void*>(static_cast<AWeatherData*>(m_pRecord)));
    EXPECT_EQ(address, static_cast<const void*>(static_cast<ADataBlock*>(m_pRecord)));
    EXPECT_EQ(address, static_cast<const void*>(static_cast<NotifyData*>(m_pRecord)));
}

TEST_F(Sample, OperationsReachTheRecordThroughItsBases)
{
    ADataBlock* block = m_pRecord;
    // The two setters answer differently: SetStatus returns 0, SetStationID returns the ID it was
    // given.
    EXPECT_EQ(0, block->SetStatus(7));
    EXPECT_EQ(12, block->SetStationID(12));
    EXPECT_EQ(7, block->GetStatus());
    EXPECT_EQ(12, block->GetStationID());
    EXPECT_EQ(1e9, block->RSec());

    AWeatherData* weather = m_pRecord;
    EXPECT_EQ(45.0, weather->Humidity());
    EXPECT_EQ(-999.9, weather->Pressure());
}

TEST_F(Sample, CloneKeepsReadingsAndStationButNotStatus)
{
    m_pRecord->SetStatus(7);
    m_pRecord->SetStationID(12);
    NotifyData* copy = static_cast<NotifyData*>(m_pRecord)->Clone();
    ASSERT_NE(nullptr, copy);
    // Null if Clone had built an object of a base type, so this checks the dynamic type as well as
    // giving access to the readings.
    auto* clone = dynamic_cast<WeatherData*>(copy);
    ASSERT_NE(nullptr, clone);
    ASSERT_NE(m_pRecord, clone);

    EXPECT_EQ(1e9, clone->Rtime());
    EXPECT_EQ(21.5, clone->Temperatur());
    EXPECT_EQ(45.0, clone->Humidity());
    EXPECT_EQ(-999.9, clone->Pressure());
    EXPECT_EQ(12, clone->GetStationID());
    EXPECT_EQ(NEW_STATUS, clone->GetStatus());

    // Independent of the original.
    clone->SetStationID(3);
    EXPECT_EQ(12, m_pRecord->GetStationID());
    // copy and clone point to the same object, so it is ended once, here through the base pointer.
    EXPECT_EQ(1, copy->Delete());
}

TEST_F(Sample, AssignmentCopiesEveryFieldIncludingStatus)
{
    m_pRecord->SetStatus(7);
    m_pRecord->SetStationID(12);
    WeatherData* target = new WeatherData(1.0, 2.0, 3.0, 4.0);
    // The target starts with different readings, a new record's status and station 0, so each
    // comparison below can pass only if that field was copied.
    WeatherData& result = (*target = *m_pRecord);
    EXPECT_EQ(target, &result);

    EXPECT_EQ(1e9, target->Rtime());
    EXPECT_EQ(21.5, target->Temperatur());
    EXPECT_EQ(45.0, target->Humidity());
    EXPECT_EQ(-999.9, target->Pressure());
    EXPECT_EQ(7, target->GetStatus());
    EXPECT_EQ(12, target->GetStationID());
    target->Release();
}

TEST_F(Sample, SerializesToNothing)
{
    SOArchive archive;
    EXPECT_EQ(0, m_pRecord->Serialize(archive));
    EXPECT_EQ(0, m_pRecord->BinarySize());
    EXPECT_EQ(1e9, m_pRecord->Rtime());
    EXPECT_EQ(NEW_STATUS, m_pRecord->GetStatus());
}

TEST_F(Sample, DeleteEndsTheRecordAndReturnsOne)
{
    NotifyData* record = m_pRecord;
    // Taken from the fixture before the call, since its destructor releases whatever this pointer
    // still holds.
    m_pRecord = nullptr;
    EXPECT_EQ(1, record->Delete());
}

TEST_F(Sample, StatusAndStationTakeAnyValue)
{
    EXPECT_EQ(0, m_pRecord->SetStatus(-1));
    EXPECT_EQ(-1, m_pRecord->GetStatus());
    // The smallest 32-bit int, written as a subtraction because 2147483648 does not fit an int
    // before the minus sign is applied.
    EXPECT_EQ(-2147483647 - 1, m_pRecord->SetStationID(-2147483647 - 1));
    EXPECT_EQ(-2147483647 - 1, m_pRecord->GetStationID());
}

// Sec is the seconds of week with the sign of the time, as Gps_Time splits it.
class SecondsOfWeek : public testing::TestWithParam<std::pair<double, double>> {};

TEST_P(SecondsOfWeek, MatchesGpsTimeSeconds)
{
    const auto [time, seconds] = GetParam();
    WeatherData* record = new WeatherData(time, 0.0, 0.0, 0.0);
    EXPECT_EQ(seconds, record->Sec());
    // Compared exactly, without tolerance: both sides must split the time by the same arithmetic.
    EXPECT_EQ(Gps_Time(time).m_dSeconds, record->Sec());
    EXPECT_EQ(time, record->RSec());
    record->Delete();
}

// The remainder is cut toward zero and keeps the sign: -604805 is one week and 5 seconds before
// zero and gives -5, not 604795. A full week of 604800 gives 0, while 604799.5 is still inside the
// first week and stays as it is. The last pair shows that a quarter second survives 1400 weeks.
INSTANTIATE_TEST_SUITE_P(Times, SecondsOfWeek,
                         testing::Values(std::pair{1e9, 265600.0}, std::pair{0.0, 0.0},
                                         std::pair{604800.0, 0.0}, std::pair{604799.5, 604799.5},
                                         std::pair{-5.0, -5.0}, std::pair{-604805.0, -5.0},
                                         std::pair{1400.0 * 604800.0 + 0.25, 0.25}));

TEST(SampleValues, InvalidAndNonFiniteReadingsAreKeptAsGiven)
{
    WeatherData* record = new WeatherData(INVALID_VALUE, INVALID_VALUE, NAN, INFINITY);
    EXPECT_EQ(INVALID_VALUE, record->Rtime());
    EXPECT_EQ(INVALID_VALUE, record->Temperatur());
    // NaN is unequal even to itself, so EXPECT_EQ could not confirm it.
    EXPECT_TRUE(std::isnan(record->Humidity()));
    EXPECT_EQ(INFINITY, record->Pressure());
    // -999.9 is shorter than a week, so the split leaves it unchanged and an invalid time is still
    // recognizable in Sec.
    EXPECT_EQ(INVALID_VALUE, record->Sec());
    record->Delete();
}

}  // namespace
