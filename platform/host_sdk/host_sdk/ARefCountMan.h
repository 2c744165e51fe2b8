// The host's reference-count manager: told of every record constructed and
// destroyed, by class name. The name must be copied if kept.
#pragma once

class ARefCountMan {
public:
    virtual int Increment(int reserved, const char* name) = 0;  // slot 0
    virtual int Decrement(int reserved, const char* name) = 0;  // slot 1

protected:
    virtual ~ARefCountMan() = default;
};
