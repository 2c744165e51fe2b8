// The receiver of byte chunks taken off a window's message queue.
#pragma once

class NotifyTarget {
public:
    // The chunk was allocated with new[] and becomes the receiver's to free.
    virtual int OnReceive(char* buffer, int length, int reserved) = 0;

protected:
    ~NotifyTarget() = default;
};
