#include "records/NotifyData.h"

// Each class names itself; only the most-derived class's name reaches the
// virtual base.
NotifyData::NotifyData() : RefCount("NotifyData") {}

NotifyData::NotifyData(const NotifyData& other) : RefCount(other) {}

NotifyData::~NotifyData() = default;

NotifyData& NotifyData::operator=(const NotifyData& other)
{
    RefCount::operator=(other);
    return *this;
}

ADataBlock::ADataBlock() : RefCount("ADataBlock") {}

ADataBlock::~ADataBlock() = default;

ADataBlock& ADataBlock::operator=(const ADataBlock& other)
{
    NotifyData::operator=(other);
    return *this;
}
