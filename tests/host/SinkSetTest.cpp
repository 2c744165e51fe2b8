/*
 * Checks with two mocked sinks that SinkSet keeps calling both of them when one fails to write.
 * The expectations are set before the sinks are moved into the set, because the test has no
 * pointer to them afterwards. The set owns the mocks, and gmock checks their call counts when it
 * destroys them.
 */
#include "sinks/Sink.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace qzhost {
namespace {

using testing::_;
using testing::Return;

class MockSink : public Sink {
public:
    MOCK_METHOD(bool, Write, (const Sample&), (override));
    MOCK_METHOD(void, Flush, (), (override));
    MOCK_METHOD(void, Close, (), (override));
    MOCK_METHOD(std::uint64_t, LostSamples, (), (const, override));
};

TEST(SinkSet, AFailingSinkDoesNotStopTheOthers)
{
    auto failing = std::make_unique<MockSink>();
    auto working = std::make_unique<MockSink>();
    EXPECT_CALL(*failing, Write(_)).Times(2).WillRepeatedly(Return(false));
    EXPECT_CALL(*working, Write(testing::Field(&Sample::station, "WTZR"))).Times(2).WillRepeatedly(Return(true));
    EXPECT_CALL(*failing, Flush());
    EXPECT_CALL(*working, Flush());
    EXPECT_CALL(*failing, Close());
    EXPECT_CALL(*working, Close());
    EXPECT_CALL(*failing, LostSamples()).WillOnce(Return(2));
    EXPECT_CALL(*working, LostSamples()).WillOnce(Return(0));

    SinkSet set;
    set.Add(std::move(failing));
    // A null sink is dropped on adding, so the size below is 2.
    set.Add(nullptr);
    set.Add(std::move(working));
    EXPECT_EQ(set.Size(), 2u);
    Sample sample{"WTZR", 0, 1, 2, 3};
    EXPECT_FALSE(set.Write(sample));
    EXPECT_FALSE(set.Write(sample));
    set.Flush();
    set.Close();
    EXPECT_EQ(set.LostSamples(), 2u);
}

}  // namespace
}  // namespace qzhost
