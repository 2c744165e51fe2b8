// Line assembly over a 5000-byte receive ring, the same for the probe and
// the barometer: bytes go into the ring, a start byte opens a line, a line
// feed or the length bound closes it, and each closed line is handed out.
// No windows, timers or posting: fed with byte spans, it yields lines.
//
// Byte by byte the rule is: store each byte, advance the write index, then
// run the assembly when the byte is a line feed, while a line is being
// collected, or (where the instrument's rule says so) when it starts a
// line. One run moves the read index to a start, collects up to the write
// index, and closes at most one line. Feed leaves the ring, the indices and
// the lines exactly as that byte-wise loop does, but looks at each byte
// once: it stores a piece of up to a ring's length in one go and follows
// the runs over the piece itself, since what a run finds in the ring is
// known from the bytes that made it run.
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
//   static constexpr bool Starts(unsigned char c)                     c opens a line
//   static const char* FindStart(const char* from, const char* end)   the first start byte, or end
template <class Rule> class LineAssembler {
    static_assert(Rule::kMaxLine >= 1 && Rule::kMaxLine < LINE_SIZE, "a closed line and its zero fit the buffer");
    static_assert(Rule::kMinLine >= 1 && Rule::kMinLine <= Rule::kMaxLine);

public:
    // Appends the bytes; onLine(const char* line, int length) is called for
    // each line closed, with the line zero-terminated. The ring holds the
    // bytes by the time Feed returns.
    template <class OnLine> void Feed(std::span<const char> bytes, OnLine&& onLine)
    {
        const char* data = bytes.data();
        std::size_t left = bytes.size();
        while (left > 0) {
            const int n = static_cast<int>(std::min<std::size_t>(left, RING_SIZE));
            FeedPiece(data, n, onLine);
            data += n;
            left -= static_cast<std::size_t>(n);
        }
    }

    // Empties the ring and starts searching; the line buffer keeps its bytes.
    void Reset()
    {
        m_nRead = 0;
        m_nWrite = 0;
        m_nState = SEARCHING;
        m_nPendingStart = kNoStart;
    }

    // Drops the line being collected and the bytes waiting in the ring.
    void Drop()
    {
        m_nState = SEARCHING;
        m_nLineLen = 0;
        m_nRead = m_nWrite;
        m_nPendingStart = kNoStart;
    }

    int State() const { return m_nState; }
    int Read() const { return m_nRead; }
    int Write() const { return m_nWrite; }
    int LineLength() const { return m_nLineLen; }
    const char* Ring() const { return m_szRing; }

private:
    // What is known of the bytes waiting in the ring while searching (from
    // the read to the write index) when the rule does not run on a start:
    // the ring index of the first start among them, none, or that they hold
    // a line feed or have not all been looked at (then the runs go by the
    // ring, as the byte-wise loop does).
    static constexpr int kNoStart = -1;
    static constexpr int kUnknown = -2;

    static const char* Find(const char* from, const char* end, char c)
    {
        const void* p = std::memchr(from, c, static_cast<size_t>(end - from));
        return p ? static_cast<const char*>(p) : end;
    }

    // The first byte that runs the assembly while searching: a line feed or,
    // where the rule says so, a start; or end.
    static const char* FindTrigger(const char* from, const char* end)
    {
        for (; from != end; ++from) {
            const unsigned char c = static_cast<unsigned char>(*from);
            if (c == static_cast<unsigned char>(LINE_FEED) || Rule::Starts(c))
                return from;
        }
        return end;
    }

    // memmove rather than memcpy: GCC expands the latter into a string
    // instruction here, which is slow for the short runs an answer comes in.
    static void Copy(char* to, const char* from, int count) { std::memmove(to, from, static_cast<size_t>(count)); }

    // The ring's bytes from index at up to end that lie in one piece.
    static int Piece(int at, int end) { return (at < end ? end : RING_SIZE) - at; }

    // A ring index moved on by at most one ring's length.
    static int Advance(int at, int count)
    {
        at += count;
        return at >= RING_SIZE ? at - RING_SIZE : at;
    }

    // Bytes from index from up to index to, fewer than a ring's length.
    static int Distance(int from, int to) { return to >= from ? to - from : to + RING_SIZE - from; }

    void Store(const char* bytes, int count)
    {
        if (count > RING_SIZE) {
            // Only the last ring's worth survives, where byte-wise writes leave it.
            m_nWrite = Advance(m_nWrite, (count - RING_SIZE) % RING_SIZE);
            bytes += count - RING_SIZE;
            count = RING_SIZE;
        }
        const int first = std::min(count, RING_SIZE - m_nWrite);
        Copy(m_szRing + m_nWrite, bytes, first);
        if (first < count)
            Copy(m_szRing, bytes + first, count - first);
        m_nWrite = Advance(m_nWrite, count);
    }

    template <class OnLine> void Complete(OnLine& onLine)
    {
        m_nState = COMPLETE;
        m_szLine[m_nLineLen] = '\0';
        onLine(static_cast<const char*>(m_szLine), m_nLineLen);
        m_nState = SEARCHING;
    }

    // Appends ring bytes [from, from + count) to the line.
    void CollectFromRing(int from, int count)
    {
        const int first = std::min(count, RING_SIZE - from);
        Copy(m_szLine + m_nLineLen, m_szRing + from, first);
        if (first < count)
            Copy(m_szLine + m_nLineLen + first, m_szRing, count - first);
        m_nLineLen += count;
    }

    // One piece of at most a ring's length. The piece goes into the ring
    // first; what the runs read of the ring is then either bytes of the
    // piece, taken from the piece, or bytes that waited before it, which the
    // piece cannot reach while they and it together are shorter than the
    // ring. Otherwise, and where a line would pass its bound before the
    // bytes that waited run out, the runs go by the ring.
    template <class OnLine> void FeedPiece(const char* data, int n, OnLine& onLine)
    {
        if constexpr (!Rule::kRunOnStart) {
            if (m_nState == SEARCHING &&
                (m_nPendingStart == kUnknown || Distance(m_nRead, m_nWrite) + n >= RING_SIZE)) {
                FeedByRuns(data, n, onLine);
                return;
            }
        }
        const int base = m_nWrite;
        Store(data, n);
        // The ring index of byte x of the piece: the write index once the
        // bytes before it are stored.
        auto indexOf = [base, data](const char* x) { return Advance(base, static_cast<int>(x - data)); };
        const char* const end = data + n;
        const char* p = data;
        // A start found in this piece among the bytes that wait.
        const char* start = nullptr;
        while (p != end) {
            if (m_nState == COLLECTING) {
                // Every byte runs; the ring holds none that the line has not.
                const char* limit = p + std::min(static_cast<int>(end - p), Rule::kMaxLine - m_nLineLen);
                const char* feed = Find(p, limit, LINE_FEED);
                const char* stop = feed != limit ? feed + 1 : limit;
                Copy(m_szLine + m_nLineLen, p, static_cast<int>(stop - p));
                m_nLineLen += static_cast<int>(stop - p);
                p = stop;
                m_nRead = m_nWrite = indexOf(p);
                if ((feed != limit && m_nLineLen >= Rule::kMinLine) || m_nLineLen >= Rule::kMaxLine)
                    Complete(onLine);
                continue;
            }
            if constexpr (Rule::kRunOnStart) {
                // The bytes that wait hold neither a start nor a line feed,
                // so the run a trigger makes finds the trigger last, if it
                // finds anything to look at.
                const char* trigger = FindTrigger(p, end);
                if (trigger == end)
                    break;
                p = trigger + 1;
                const int after = indexOf(p);
                if (after == m_nRead)
                    continue;
                m_nRead = m_nWrite = after;
                if (*trigger != LINE_FEED) {
                    m_nState = COLLECTING;
                    m_nLineLen = 0;
                    p = trigger;  // the start is the line's first character
                }
            } else {
                // Only a line feed runs; the bytes that wait are looked at
                // as they come, for the first start among them.
                const bool known = start != nullptr || m_nPendingStart != kNoStart;
                const char* trigger = known ? Find(p, end, LINE_FEED) : FindTrigger(p, end);
                if (trigger == end)
                    break;
                p = trigger + 1;
                if (*trigger != LINE_FEED) {
                    start = trigger;
                    continue;
                }
                const int after = indexOf(p);
                if (!known) {
                    m_nRead = m_nWrite = after;
                    continue;
                }
                const int first = start ? indexOf(start) : m_nPendingStart;
                const int length = Distance(first, after);
                if (length > Rule::kMaxLine) {
                    // The line closes at its bound before the bytes that
                    // wait run out: from this line feed on, the runs go by
                    // the ring, which holds them unchanged.
                    m_nWrite = indexOf(trigger);
                    FeedByRuns(trigger, static_cast<int>(end - trigger), onLine);
                    return;
                }
                start = nullptr;
                m_nPendingStart = kNoStart;
                m_nState = COLLECTING;
                m_nLineLen = 0;
                CollectFromRing(first, length);
                m_nRead = m_nWrite = after;
                if (m_nLineLen >= Rule::kMinLine)
                    Complete(onLine);
            }
        }
        m_nWrite = indexOf(end);
        if constexpr (!Rule::kRunOnStart) {
            if (start)
                m_nPendingStart = indexOf(start);
        }
    }

    // The byte-wise loop's runs over the ring, with the bytes stored in runs
    // between the points where it runs the assembly.
    template <class OnLine> void FeedByRuns(const char* data, int length, OnLine& onLine)
    {
        // The next line feed, looked for once however many runs pass over it.
        const char* feed = Find(data, data + length, LINE_FEED);
        int at = 0;
        while (at < length) {
            if (feed < data + at)
                feed = Find(data + at, data + length, LINE_FEED);
            int end;
            if (m_nState == SEARCHING) {
                // Bytes that neither end nor (by the rule) start a line only wait.
                const char* stop = Rule::kRunOnStart ? FindTrigger(data + at, feed) : feed;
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
        Classify();
    }

    // After runs over the ring: what the bytes left waiting hold.
    void Classify()
    {
        m_nPendingStart = kNoStart;
        if (m_nState != SEARCHING)
            return;
        int at = m_nRead;
        int first = kNoStart;
        while (at != m_nWrite) {
            const char* from = m_szRing + at;
            const char* end = from + Piece(at, m_nWrite);
            if (Find(from, end, LINE_FEED) != end) {
                m_nPendingStart = kUnknown;
                return;
            }
            if (first == kNoStart) {
                const char* s = Rule::FindStart(from, end);
                if (s != end)
                    first = static_cast<int>(s - m_szRing);
            }
            at = Advance(at, static_cast<int>(end - from));
        }
        m_nPendingStart = first;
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
            Copy(m_szLine + m_nLineLen, from, piece);
            m_nLineLen += piece;
            m_nRead = Advance(m_nRead, piece);
            if ((feed != end && m_nLineLen >= Rule::kMinLine) || m_nLineLen >= Rule::kMaxLine)
                m_nState = COMPLETE;
        }
        if (m_nState == COMPLETE)
            Complete(onLine);
    }

    char m_szRing[RING_SIZE];
    int m_nState = SEARCHING;
    int m_nWrite = 0;
    int m_nRead = 0;
    int m_nLineLen = 0;
    char m_szLine[LINE_SIZE];
    int m_nPendingStart = kNoStart;
};
