// The receive loop of either instrument taken byte by byte, as the receive
// rules describe it: the oracle that the line assembler's ring, indices,
// state and lines are checked against.
#pragma once

#include <string>
#include <vector>

#include "probe/LineAssembler.h"

// The receive loop taken byte by byte, as the rules describe it: store,
// advance, and run the assembly on a line feed, while collecting, or (for
// the probe) on a start byte.
template <class Rule> struct ByteWise {
    std::string ring = std::string(RING_SIZE, '\0');
    int write = 0, read = 0, state = SEARCHING, lineLen = 0;
    char line[LINE_SIZE] = {};
    std::vector<std::string> lines;

    void Receive(const std::string& chunk)
    {
        for (char c : chunk) {
            ring[write] = c;
            write = (write + 1) % RING_SIZE;
            const bool starts = Rule::FindStart(&c, &c + 1) != &c + 1;
            if (c == '\n' || state != SEARCHING || (Rule::kRunOnStart && starts))
                Run();
        }
    }
    void Run()
    {
        if (state == SEARCHING) {
            for (; read != write; read = (read + 1) % RING_SIZE) {
                const char* at = &ring[read];
                if (Rule::FindStart(at, at + 1) == at) {
                    state = COLLECTING;
                    lineLen = 0;
                    break;
                }
            }
        }
        if (state == COLLECTING) {
            while (read != write) {
                const char c = ring[read];
                line[lineLen++] = c;
                read = (read + 1) % RING_SIZE;
                if ((c == '\n' && lineLen >= Rule::kMinLine) || lineLen >= Rule::kMaxLine) {
                    state = COMPLETE;
                    break;
                }
            }
        }
        if (state == COMPLETE) {
            line[lineLen] = '\0';
            lines.emplace_back(line, static_cast<size_t>(lineLen));
            state = SEARCHING;
        }
    }
};
