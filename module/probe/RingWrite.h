// Runs of bytes in a receive ring: writing one at once, leaving the ring
// and its write index as writing its bytes one by one would, and walking
// the ring in the pieces that lie together.
#pragma once

namespace ring_write {

// The new write index after `count` bytes were written into the ring of
// `size` bytes at `write`. Only the last ring's worth of a longer run stays.
int WriteRun(char* ring, int size, int write, const char* bytes, int count);

// The ring's bytes from index `at` up to `end` that lie in one piece.
inline int Piece(int at, int end, int size) { return (at < end ? end : size) - at; }

// A ring index moved on by at most one ring's length.
inline int Advance(int at, int count, int size)
{
    at += count;
    return at >= size ? at - size : at;
}

}  // namespace ring_write
