// A source of the current time, in seconds on the GPS time scale.
#pragma once

class ATimeServer {
public:
    virtual double GetTime() = 0;

protected:
    ~ATimeServer() = default;
};
