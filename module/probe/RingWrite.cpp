#include "probe/RingWrite.h"

#include <algorithm>
#include <cstring>

namespace ring_write {

int WriteRun(char* ring, int size, int write, const char* bytes, int count)
{
    if (count > size) {
        // Byte-wise writes leave the last ring's worth, ending where the
        // whole run would have ended.
        write = (write + (count - size) % size) % size;
        bytes += count - size;
        count = size;
    }
    // memmove rather than memcpy: GCC expands the latter here into a string
    // instruction that is slow for the short runs an answer comes in.
    const int first = std::min(count, size - write);
    std::memmove(ring + write, bytes, static_cast<size_t>(first));
    if (first < count)
        std::memmove(ring, bytes + first, static_cast<size_t>(count - first));
    write += count;
    return write >= size ? write - size : write;
}

}  // namespace ring_write
