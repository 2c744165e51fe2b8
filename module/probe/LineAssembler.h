// Line assembly over a 5000-byte receive ring, the same for the probe and
// the barometer: bytes go into the ring, a start byte opens a line, a line
// feed or the length bound closes it, and each closed line is handed out.
// No windows, timers or posting: fed with byte spans, it yields lines.
//
// Byte by byte the rule is: store each byte, advance the write index, then
// run the assembly when the byte is a line feed, while a line is being
// collected, or (where the instrument's rule says so) when it starts a
// line. One run moves the read index to a start, collects up to the write
// index, and closes at most one line. Feed stores the bytes between those
// points in runs, which leaves the ring, the indices and the lines exactly
// as the byte-wise loop does.
#pragma once

#include <algorithm>
#include <cstring>
#include <span>

// Line-assembly states shared by the probe and the barometer channel.
enum LineState {
    SEARCHING = 0,
    COLLECTING = 1,
    COMPLETE = 2,
};

constexpr int RING_SIZE = 5000;
constexpr int LINE_SIZE = 256;
constexpr char LINE_FEED = '\n';

// Rule is an instrument's line rule:
//   static constexpr bool kRunOnStart  a start byte runs the assembly while searching
//   static constexpr int kMinLine      a line feed closes a line of at least this many characters
//   static constexpr int kMaxLine      a line is closed at this many characters (below LINE_SIZE)
//   static const char* FindStart(const char* from, const char* end)   the first start byte, or end
template <class Rule> class LineAssembler {
    static_assert(Rule::kMaxLine >= 1 && Rule::kMaxLine < LINE_SIZE, "a closed line and its zero fit the buffer");
    static_assert(Rule::kMinLine >= 1 && Rule::kMinLine <= Rule::kMaxLine);

public:
    // Appends the bytes; onLine(const char* line, int length) is called for
    // each line closed, with the line zero-terminated.
    template <class OnLine> void Feed(std::span<const char> bytes, OnLine&& onLine)
    {
        const char* const data = bytes.data();
        const int length = static_cast<int>(bytes.size());
        // The next line feed, looked for once however many runs pass over it.
        const char* feed = Find(data, data + length, LINE_FEED);
        int at = 0;
        while (at < length) {
            if (feed < data + at)
                feed = Find(data + at, data + length, LINE_FEED);
            int end;
            if (m_nState == SEARCHING) {
                // Bytes that neither end nor (by the rule) start a line only wait.
                const char* stop = Rule::kRunOnStart ? Rule::FindStart(data + at, feed) : feed;
                if (stop == data + length) {
                    Store(data + at, length - at);
                    break;
                }
                end = static_cast<int>(stop - data) + 1;
            } else {
                // A line takes bytes up to its line feed or its bound; the ring
                // is empty while collecting, so each of those bytes runs it.
                end = std::min({ length, at + Rule::kMaxLine - m_nLineLen, static_cast<int>(feed - data) + 1 });
            }
            Store(data + at, end - at);
            at = end;
            Run(onLine);
        }
    }

    // Empties the ring and starts searching; the line buffer keeps its bytes.
    void Reset()
    {
        m_nRead = 0;
        m_nWrite = 0;
        m_nState = SEARCHING;
    }

    // Drops the line being collected and the bytes waiting in the ring.
    void Drop()
    {
        m_nState = SEARCHING;
        m_nLineLen = 0;
        m_nRead = m_nWrite;
    }

    int State() const { return m_nState; }
    int Read() const { return m_nRead; }
    int Write() const { return m_nWrite; }
    int LineLength() const { return m_nLineLen; }
    const char* Ring() const { return m_szRing; }

private:
    static const char* Find(const char* from, const char* end, char c)
    {
        const void* p = std::memchr(from, c, static_cast<size_t>(end - from));
        return p ? static_cast<const char*>(p) : end;
    }

    // The ring's bytes from index at up to end that lie in one piece.
    static int Piece(int at, int end) { return (at < end ? end : RING_SIZE) - at; }

    // A ring index moved on by at most one ring's length.
    static int Advance(int at, int count)
    {
        at += count;
        return at >= RING_SIZE ? at - RING_SIZE : at;
    }

    void Store(const char* bytes, int count)
    {
        if (count > RING_SIZE) {
            // Only the last ring's worth survives, where byte-wise writes leave it.
            m_nWrite = Advance(m_nWrite, (count - RING_SIZE) % RING_SIZE);
            bytes += count - RING_SIZE;
            count = RING_SIZE;
        }
        // memmove rather than memcpy: GCC expands the latter here into a
        // string instruction that is slow for the short runs an answer comes in.
        const int first = std::min(count, RING_SIZE - m_nWrite);
        std::memmove(m_szRing + m_nWrite, bytes, static_cast<size_t>(first));
        if (first < count)
            std::memmove(m_szRing, bytes + first, static_cast<size_t>(count - first));
        m_nWrite = Advance(m_nWrite, count);
    }

    // One run of the assembly over the ring.
    template <class OnLine> void Run(OnLine& onLine)
    {
        if (m_nState == SEARCHING) {
            while (m_nRead != m_nWrite) {
                const char* from = m_szRing + m_nRead;
                const char* end = from + Piece(m_nRead, m_nWrite);
                const char* start = Rule::FindStart(from, end);
                if (start != end) {
                    m_nRead = static_cast<int>(start - m_szRing);
                    m_nState = COLLECTING;
                    m_nLineLen = 0;
                    break;
                }
                m_nRead = Advance(m_nRead, static_cast<int>(end - from));
            }
        }
        while (m_nState == COLLECTING && m_nRead != m_nWrite) {
            const char* from = m_szRing + m_nRead;
            const char* end = from + std::min(Piece(m_nRead, m_nWrite), Rule::kMaxLine - m_nLineLen);
            const char* feed = Find(from, end, LINE_FEED);
            const int piece = static_cast<int>((feed != end ? feed + 1 : end) - from);
            std::memcpy(m_szLine + m_nLineLen, from, static_cast<size_t>(piece));
            m_nLineLen += piece;
            m_nRead = Advance(m_nRead, piece);
            if ((feed != end && m_nLineLen >= Rule::kMinLine) || m_nLineLen >= Rule::kMaxLine)
                m_nState = COMPLETE;
        }
        if (m_nState == COMPLETE) {
            m_szLine[m_nLineLen] = '\0';
            onLine(static_cast<const char*>(m_szLine), m_nLineLen);
            m_nState = SEARCHING;
        }
    }

    char m_szRing[RING_SIZE];
    int m_nState = SEARCHING;
    int m_nWrite = 0;
    int m_nRead = 0;
    int m_nLineLen = 0;
    char m_szLine[LINE_SIZE];
};
