// Where each operation sits in its class's virtual table. A host built
// apart from the module calls by position, so a declaration moved in a
// header breaks it silently; this pins every position a peer relies on.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ModuleFixture.h"
#include "records/WeatherData.h"
#include "host_sdk/ARefCountMan.h"
#include "host_sdk/QZInstrument.h"
#include "host_sdk/QZLogOutput.h"
#include "host_sdk/QZTarget.h"
#include "kernel/Byte_Stream.h"

namespace {

// A pointer to a virtual member holds one plus the byte offset of its
// table entry (the ABI of this platform's C++ compilers).
template <class F> int SlotOf(F f)
{
    // In this ABI a pointer to a member function is two words: the function's address or table
    // offset, then an adjustment of the object pointer. The check stops the build where the layout
    // has another size; only the first word is used below.
    static_assert(sizeof(F) == 2 * sizeof(std::uintptr_t));
    std::uintptr_t word[2];
    // The language has no cast from a member pointer to an integer, so the bytes are copied.
    std::memcpy(word, &f, sizeof word);
    // A function that is not virtual is held by its address, whose lowest bit is clear. The -1
    // equals no expected position, so an operation that loses its virtual fails the test instead
    // of giving a random number.
    if ((word[0] & 1) == 0)
        return -1;  // not virtual
    // With 8-byte pointers the third entry lies at offset 16 and is held as 17: (17 - 1) / 8 gives
    // position 2.
    return static_cast<int>((word[0] - 1) / sizeof(void*));
}

struct Slot {
    std::string operation;
    int at;
    int expected;
};

void ExpectSlots(const std::vector<Slot>& slots)
{
    // EXPECT lets the loop run to its end. One inserted declaration moves all later ones, so the
    // first operation reported in a list is the place to look at.
    for (const Slot& s : slots)
        EXPECT_EQ(s.at, s.expected) << s.operation;
}

TEST(SlotTest, HostInterfaces)
{
    using H = QZWeatherHMP;
    // The expected numbers are what hosts already built call by, so on a mismatch the header has
    // to go back, not the number. CreateDecoder has two overloads, and the static_cast picks one;
    // without it the template could not tell which is meant. Some classes are pinned only in part:
    // of QZLogOutput just positions 3 to 5.
    ExpectSlots({
        { "QZUnknown::GetInterface", SlotOf(&QZUnknown::GetInterface), 0 },
        { "QZUnknown::Release", SlotOf(&QZUnknown::Release), 1 },
        { "QZInterMan::Register", SlotOf(&QZInterMan::Register), 2 },
        { "QZInterMan::Unregister", SlotOf(&QZInterMan::Unregister), 3 },
        { "QZDecoderFactory::GetInterface", SlotOf(&QZDecoderFactory::GetInterface), 0 },
        { "QZDecoderFactory::Release", SlotOf(&QZDecoderFactory::Release), 1 },
        { "CreateDecoder, three arguments",
          SlotOf(static_cast<H* (QZDecoderFactory::*)(void*, ATimeServer*, void*)>(&QZDecoderFactory::CreateDecoder)),
          2 },
        { "CreateDecoder, two arguments",
          SlotOf(static_cast<H* (QZDecoderFactory::*)(void*, ATimeServer*)>(&QZDecoderFactory::CreateDecoder)), 3 },
        { "QZDecoderFactory::GetName", SlotOf(&QZDecoderFactory::GetName), 4 },
        { "QZLogOutput::Message", SlotOf(&QZLogOutput::Message), 3 },
        { "QZLogOutput::Warning", SlotOf(&QZLogOutput::Warning), 4 },
        { "QZLogOutput::Error", SlotOf(&QZLogOutput::Error), 5 },
        { "QZInstrument::GetClock", SlotOf(&QZInstrument::GetClock), 3 },
        { "QZTimeQuery::QueryTime", SlotOf(&QZTimeQuery::QueryTime), 6 },
        { "QZTargetSource::GetWindow", SlotOf(&QZTargetSource::GetWindow), 1 },
        { "ARefCountMan::Increment", SlotOf(&ARefCountMan::Increment), 0 },
        { "ARefCountMan::Decrement", SlotOf(&ARefCountMan::Decrement), 1 },
    });
}

TEST(SlotTest, StationDriverInterface)
{
    using H = QZWeatherHMP;
    // The list is without gaps from 0 to 23, and Release is at 0, so no virtual destructor stands
    // before it. Giving this class one ahead of Release would move all 24 operations. A new
    // operation can go only behind GetRegistryKey, as position 24.
    ExpectSlots({
        { "Release", SlotOf(&H::Release), 0 },
        { "Supports", SlotOf(&H::Supports), 1 },
        { "GetName", SlotOf(&H::GetName), 2 },
        { "Attach", SlotOf(&H::Attach), 3 },
        { "SetTarget", SlotOf(&H::SetTarget), 4 },
        { "Start", SlotOf(&H::Start), 5 },
        { "Stop", SlotOf(&H::Stop), 6 },
        { "GetConnectionInfo", SlotOf(&H::GetConnectionInfo), 7 },
        { "GetDecoderType", SlotOf(&H::GetDecoderType), 8 },
        { "Reset", SlotOf(&H::Reset), 9 },
        { "Enable", SlotOf(&H::Enable), 10 },
        { "Disable", SlotOf(&H::Disable), 11 },
        { "IsEnabled", SlotOf(&H::IsEnabled), 12 },
        { "SetInterval", SlotOf(&H::SetInterval), 13 },
        { "SetRegistryKey", SlotOf(&H::SetRegistryKey), 14 },
        { "CreatePropertyPage", SlotOf(&H::CreatePropertyPage), 15 },
        { "DeletePropertyPage", SlotOf(&H::DeletePropertyPage), 16 },
        { "LoadSettings", SlotOf(&H::LoadSettings), 17 },
        { "SetConnectionName", SlotOf(&H::SetConnectionName), 18 },
        { "GetConnectionName", SlotOf(&H::GetConnectionName), 19 },
        { "GetAddBarometer", SlotOf(&H::GetAddBarometer), 20 },
        { "SetAddBarometer", SlotOf(&H::SetAddBarometer), 21 },
        { "RestartBarometer", SlotOf(&H::RestartBarometer), 22 },
        { "GetRegistryKey", SlotOf(&H::GetRegistryKey), 23 },
    });
}

// The kernel's classes have a virtual destructor (Object's), whose two
// entries come first; the fifteen operations follow in their order.
TEST(SlotTest, ByteServerAfterTheDestructorPair)
{
    // The address of a protected member can be taken only inside a derived class and through that
    // class's own name. Open exists for this alone; no object of it is made. It adds no virtual
    // function, so the position is the one in Byte_Server.
    struct Open : Byte_Server {
        static int ForwardSend() { return SlotOf(&Open::Forward_Send); }
    };
    // This ABI gives a virtual destructor two entries, one that only destroys the object and one
    // that also frees its memory. Request is therefore at 2 and Forward_Send at 2 + 14 = 16.
    constexpr int kDestructors = 2;
    using B = Byte_Server;
    ExpectSlots({
        { "Request", SlotOf(&B::Request), kDestructors + 0 },
        { "IsConnected", SlotOf(&B::IsConnected), kDestructors + 1 },
        { "Disconnect", SlotOf(&B::Disconnect), kDestructors + 2 },
        { "Work", SlotOf(&B::Work), kDestructors + 3 },
        { "GetClient", SlotOf(&B::GetClient), kDestructors + 4 },
        { "SetClient", SlotOf(&B::SetClient), kDestructors + 5 },
        { "Connect", SlotOf(&B::Connect), kDestructors + 6 },
        { "Switch", SlotOf(&B::Switch), kDestructors + 7 },
        { "PreDisconnect", SlotOf(&B::PreDisconnect), kDestructors + 8 },
        { "GetByte", SlotOf(&B::GetByte), kDestructors + 9 },
        { "UnGetByte", SlotOf(&B::UnGetByte), kDestructors + 10 },
        { "GetNBytes", SlotOf(&B::GetNBytes), kDestructors + 11 },
        { "GetString", SlotOf(&B::GetString), kDestructors + 12 },
        { "MinAvail", SlotOf(&B::MinAvail), kDestructors + 13 },
        { "Forward_Send", Open::ForwardSend(), kDestructors + 14 },
    });
}

// The records' base derives virtually from RefCount, whose destructor is
// virtual; NotifyData's overriding destructor takes the two entries after
// its own four operations, and ADataBlock's and AWeatherData's follow.
TEST(SlotTest, RecordOperations)
{
    constexpr int kDestructors = 2;
    // The destructor's two entries are at 4 and 5, between BinarySize at 3 and Release at 2 + 4 =
    // 6. A derived class's new operations follow those of its base: RSec, the last of ADataBlock,
    // is at 12 and Rtime, the first of AWeatherData, at 13. An operation added to ADataBlock would
    // thus move the four of AWeatherData as well.
    ExpectSlots({
        { "Clone", SlotOf(&NotifyData::Clone), 0 },
        { "Delete", SlotOf(&NotifyData::Delete), 1 },
        { "Serialize", SlotOf(&NotifyData::Serialize), 2 },
        { "BinarySize", SlotOf(&NotifyData::BinarySize), 3 },
        { "Release", SlotOf(&ADataBlock::Release), kDestructors + 4 },
        { "SetStatus", SlotOf(&ADataBlock::SetStatus), kDestructors + 5 },
        { "GetStatus", SlotOf(&ADataBlock::GetStatus), kDestructors + 6 },
        { "GetStationID", SlotOf(&ADataBlock::GetStationID), kDestructors + 7 },
        { "SetStationID", SlotOf(&ADataBlock::SetStationID), kDestructors + 8 },
        { "Sec", SlotOf(&ADataBlock::Sec), kDestructors + 9 },
        { "RSec", SlotOf(&ADataBlock::RSec), kDestructors + 10 },
        { "Rtime", SlotOf(&AWeatherData::Rtime), kDestructors + 11 },
        { "Temperatur", SlotOf(&AWeatherData::Temperatur), kDestructors + 12 },
        { "Humidity", SlotOf(&AWeatherData::Humidity), kDestructors + 13 },
        { "Pressure", SlotOf(&AWeatherData::Pressure), kDestructors + 14 },
    });
}

}  // namespace
