// NotifyData and ADataBlock: the abstract records that travel to the host
// as bare pointers. The host relies on the order of their virtual
// operations, so new ones go only at the end of the most-derived class.
#pragma once

#include "records/Export.h"
#include "records/RefCount.h"

// The host's archive. Records of this module write nothing into it.
class SOArchive;

class QZ_EXPORT NotifyData : public virtual RefCount {
public:
    NotifyData();
    NotifyData& operator=(const NotifyData& other);

    // A new, independent copy made with new; the caller owns it.
    virtual NotifyData* Clone() = 0;
    // Ends the object's life; returns a status.
    virtual int Delete() = 0;
    virtual int Serialize(SOArchive& archive) = 0;
    virtual long BinarySize() = 0;

protected:
    // Outside code ends a record through Delete or Release.
    ~NotifyData() override;

private:
    // Records are copied only through Clone.
    NotifyData(const NotifyData& other);
};

class QZ_EXPORT ADataBlock : public NotifyData {
public:
    ADataBlock();
    ADataBlock& operator=(const ADataBlock& other);

    // Ends the object's life.
    virtual void Release() = 0;
    virtual int SetStatus(int status) = 0;
    virtual int GetStatus() = 0;
    virtual int GetStationID() = 0;
    virtual int SetStationID(int stationId) = 0;
    // The block's time as seconds within its GPS week.
    virtual double Sec() = 0;
    // The block's time as seconds since the GPS epoch.
    virtual double RSec() = 0;

protected:
    ~ADataBlock() override;
};
