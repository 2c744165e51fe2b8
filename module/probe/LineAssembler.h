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
#include <cstdint>
#include <cstring>
#include <span>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// Line-assembly states shared by the probe and the barometer channel.
enum LineState {
    SEARCHING = 0,
    COLLECTING = 1,
    COMPLETE = 2,
};

constexpr int RING_SIZE = 5000;
constexpr int LINE_SIZE = 256;
constexpr char LINE_FEED = '\n';

// The bytes that open a line: those of one range, and one more.
struct StartBytes {
    unsigned char low, high, also;
    constexpr bool Holds(unsigned char c) const
    {
        return static_cast<unsigned char>(c - low) <= high - low || c == also;
    }
};

// Rule is an instrument's line rule:
//   static constexpr bool kRunOnStart  a start byte runs the assembly while searching
//   static constexpr int kMinLine      a line feed closes a line of at least this many characters
//   static constexpr int kMaxLine      a line is closed at this many characters (below LINE_SIZE)
//   static constexpr StartBytes kStarts                               the bytes that open a line
//   static const char* FindStart(const char* from, const char* end)   the first start byte, or end
template <class Rule> class LineAssembler {
    static_assert(Rule::kMaxLine >= 1 && Rule::kMaxLine < LINE_SIZE, "a closed line and its zero fit the buffer");
    static_assert(Rule::kMinLine >= 1 && Rule::kMinLine <= Rule::kMaxLine);
    static_assert(!Rule::kStarts.Holds(static_cast<unsigned char>(LINE_FEED)), "a line feed never opens a line");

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

    // The first byte from `from` on, before end, that is a line feed or
    // (with starts) a start byte; end if there is none. Sixteen at a time
    // where the machine has SSE2, the rest one by one.
    template <bool kStartsToo> static const char* Scan(const char* from, const char* end)
    {
#if defined(__SSE2__)
        const __m128i feed = _mm_set1_epi8(LINE_FEED);
        const __m128i low = _mm_set1_epi8(static_cast<char>(Rule::kStarts.low));
        const __m128i span = _mm_set1_epi8(static_cast<char>(Rule::kStarts.high - Rule::kStarts.low));
        const __m128i also = _mm_set1_epi8(static_cast<char>(Rule::kStarts.also));
        for (; end - from >= 16; from += 16) {
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
            __m128i hit = _mm_cmpeq_epi8(bytes, feed);
            if constexpr (kStartsToo) {
                const __m128i above = _mm_sub_epi8(bytes, low);
                hit = _mm_or_si128(hit, _mm_cmpeq_epi8(_mm_min_epu8(above, span), above));
                hit = _mm_or_si128(hit, _mm_cmpeq_epi8(bytes, also));
            }
            if (const int mask = _mm_movemask_epi8(hit))
                return from + __builtin_ctz(static_cast<unsigned>(mask));
        }
#endif
        for (; from != end; ++from) {
            const unsigned char c = static_cast<unsigned char>(*from);
            if (c == static_cast<unsigned char>(LINE_FEED) || (kStartsToo && Rule::kStarts.Holds(c)))
                return from;
        }
        return end;
    }
    static const char* FindFeed(const char* from, const char* end) { return Scan<false>(from, end); }
    // The first byte that runs the assembly while searching: a line feed or,
    // where the rule says so, a start; or end.
    static const char* FindTrigger(const char* from, const char* end) { return Scan<true>(from, end); }

    // The line feeds and the start bytes among up to kMarkBytes bytes, one
    // bit a byte; nothing is read beyond them.
    static constexpr int kMarkBytes = 64;
    struct Marks {
        std::uint64_t feeds = 0, starts = 0;
    };
    static Marks Mark(const char* from, int count)
    {
        Marks marks;
#if defined(__SSE2__)
        if (count == kMarkBytes) {
            // Whole blocks, nearly all of a long piece, without the loop.
            MarkLane(_mm_loadu_si128(reinterpret_cast<const __m128i*>(from)), 0, marks);
            MarkLane(_mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 16)), 16, marks);
            MarkLane(_mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 32)), 32, marks);
            MarkLane(_mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 48)), 48, marks);
            return marks;
        }
        int lane = 0;
        for (; count - lane >= 16; lane += 16)
            MarkLane(_mm_loadu_si128(reinterpret_cast<const __m128i*>(from + lane)), lane, marks);
        if (lane < count) {
            // The lanes beyond the bytes are cut off below.
            char rest[16] = {};
            std::memcpy(rest, from + lane, static_cast<size_t>(count - lane));
            MarkLane(_mm_loadu_si128(reinterpret_cast<const __m128i*>(rest)), lane, marks);
            const std::uint64_t inside = (std::uint64_t{ 1 } << count) - 1;
            marks.feeds &= inside;
            marks.starts &= inside;
        }
#else
        for (int i = 0; i < count; ++i) {
            const unsigned char c = static_cast<unsigned char>(from[i]);
            marks.feeds |= std::uint64_t{ c == static_cast<unsigned char>(LINE_FEED) } << i;
            marks.starts |= std::uint64_t{ Rule::kStarts.Holds(c) } << i;
        }
#endif
        return marks;
    }
#if defined(__SSE2__)
    static void MarkLane(__m128i bytes, int lane, Marks& marks)
    {
        const auto feeds = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(LINE_FEED))));
        const auto starts = static_cast<unsigned>(_mm_movemask_epi8(StartLanes(bytes)));
        marks.feeds |= std::uint64_t{ feeds } << lane;
        marks.starts |= std::uint64_t{ starts } << lane;
    }

    // All ones in the lanes that hold a start byte; one compare where the
    // rule has a single start byte.
    static __m128i StartLanes(__m128i bytes)
    {
        constexpr StartBytes s = Rule::kStarts;
        const __m128i also = _mm_cmpeq_epi8(bytes, _mm_set1_epi8(static_cast<char>(s.also)));
        if constexpr (s.low == s.high && s.high == s.also)
            return also;
        const __m128i above = _mm_sub_epi8(bytes, _mm_set1_epi8(static_cast<char>(s.low)));
        const __m128i span = _mm_set1_epi8(static_cast<char>(s.high - s.low));
        return _mm_or_si128(also, _mm_cmpeq_epi8(_mm_min_epu8(above, span), above));
    }
#endif

    // memmove rather than memcpy: GCC expands the latter into a string
    // instruction here, which is slow for the short runs an answer comes in.
    static void Copy(char* to, const char* from, int count) { std::memmove(to, from, static_cast<size_t>(count)); }

    // A piece of a line into the line buffer: pieces of 16 to 64 bytes in
    // blocks of sixteen, the last one ending with the piece, so that nothing
    // is read outside it.
    static void CopyToLine(char* to, const char* from, int count)
    {
#if defined(__SSE2__)
        if (count >= 16 && count <= 64) {
            for (int at = 0; at < count - 16; at += 16)
                _mm_storeu_si128(reinterpret_cast<__m128i*>(to + at),
                                 _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + at)));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(to + count - 16),
                             _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + count - 16)));
            return;
        }
#endif
        Copy(to, from, count);
    }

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

    // Ring bytes [from, from + count) to the start of the line.
    void LineFromRing(int from, int count)
    {
        const int first = std::min(count, RING_SIZE - from);
        Copy(m_szLine, m_szRing + from, first);
        if (first < count)
            Copy(m_szLine + first, m_szRing, count - first);
    }

    // One piece of at most a ring's length. It goes into the ring first; the
    // runs are then followed over the piece itself, which the rest of the
    // loop reads. The indices and state live in locals and reach the fields
    // before a line is handed out and at the end.
    template <class OnLine> void FeedPiece(const char* data, int n, OnLine& onLine)
    {
        if constexpr (Rule::kRunOnStart)
            FeedRunningOnStarts(data, n, onLine);
        else
            FeedRunningOnFeeds(data, n, onLine);
    }

    // Collects from p while a line is being collected, where every byte
    // runs and the ring holds nothing the line has not: up to the line feed
    // or the bound, closing the line there. Returns where it stopped.
    template <class OnLine>
    const char* Collect(const char* p, const char* end, int& state, int& length, int base, const char* data,
                        OnLine& onLine)
    {
        const char* limit = p + std::min(static_cast<int>(end - p), Rule::kMaxLine - length);
        const char* feed = FindFeed(p, limit);
        const char* stop = feed != limit ? feed + 1 : limit;
        CopyToLine(m_szLine + length, p, static_cast<int>(stop - p));
        length += static_cast<int>(stop - p);
        if ((feed != limit && length >= Rule::kMinLine) || length >= Rule::kMaxLine) {
            m_nLineLen = length;
            m_nRead = m_nWrite = Advance(base, static_cast<int>(stop - data));
            Complete(onLine);
            state = SEARCHING;
        }
        return stop;
    }

    // A start byte runs the assembly while searching, so the bytes that wait
    // hold neither a start nor a line feed, and a run finds its trigger
    // last: a line feed is skipped, a start opens the line. The one run
    // that finds nothing is the one made when the bytes waiting fill the
    // ring exactly, at the lap below, before any other run of the piece.
    // The piece is marked 64 bytes at a time, and each run is then a look
    // at the marks: an answer comes in a few short runs, each of which
    // would otherwise pay for a scan of its own.
    template <class OnLine> void FeedRunningOnStarts(const char* data, int n, OnLine& onLine)
    {
        const int base = m_nWrite;
        Store(data, n);
        // Until a run has taken a byte, the trigger at the lap runs and finds nothing.
        int lap = RING_SIZE - 1 - Distance(m_nRead, base);
        int read = -1;            // behind the last byte a run took, once one has
        int state = m_nState;
        int length = m_nLineLen;  // of the line, without its bytes from `from` on
        int from = 0;             // where the line's bytes in this piece begin
        int at = 0;               // the next byte a run looks at
        for (int block = 0; block < n; block += kMarkBytes) {
            const Marks marks = Mark(data + block, std::min(kMarkBytes, n - block));
            const std::uint64_t triggers = marks.feeds | marks.starts;
            const int blockEnd = block + kMarkBytes;
            while (at < blockEnd) {
                std::uint64_t ahead = ~std::uint64_t{ 0 } << (at - block);
                if (state == SEARCHING) {
                    // Line feeds are skipped; the first start opens the line.
                    std::uint64_t hits = triggers & ahead;
                    int start = -1;
                    while (hits) {
                        const int bit = __builtin_ctzll(hits);
                        hits &= hits - 1;
                        if (block + bit == lap)
                            continue;
                        lap = -1;
                        read = block + bit + 1;
                        if (marks.starts >> bit & 1) {
                            start = block + bit;
                            break;
                        }
                    }
                    if (start < 0)
                        break;
                    state = COLLECTING;
                    length = 0;
                    from = start;
                    ahead = hits;  // the bytes behind the start, which is no line feed
                }
                // Every byte runs while collecting, up to the line feed or the bound.
                const int bound = from + Rule::kMaxLine - length;
                const std::uint64_t feeds = marks.feeds & ahead;
                int stop;
                if (feeds && block + __builtin_ctzll(feeds) < bound) {
                    stop = block + __builtin_ctzll(feeds) + 1;
                    if (length + (stop - from) < Rule::kMinLine) {
                        at = stop;
                        continue;
                    }
                } else if (bound <= std::min(blockEnd, n)) {
                    stop = bound;
                } else {
                    break;
                }
                CopyToLine(m_szLine + length, data + from, stop - from);
                m_nLineLen = length += stop - from;
                m_nRead = m_nWrite = Advance(base, stop);
                Complete(onLine);
                state = SEARCHING;
                at = read = stop;
                lap = -1;
            }
            at = std::max(at, blockEnd);
        }
        if (state == COLLECTING) {
            CopyToLine(m_szLine + length, data + from, n - from);
            length += n - from;
            read = n;
        }
        m_nState = state;
        m_nLineLen = length;
        m_nWrite = Advance(base, n);
        if (read >= 0)
            m_nRead = Advance(base, read);
    }

    // Only a line feed runs the assembly while searching. The bytes that
    // wait are looked at once, as they come, for the first start among
    // them; what a run then finds is known. When the bytes that waited before
    // the piece and the piece together would fill the ring, or what waits is
    // not known, or a line would reach its bound before the bytes that wait
    // run out, the runs go by the ring instead, from that byte on.
    template <class OnLine> void FeedRunningOnFeeds(const char* data, int n, OnLine& onLine)
    {
        if (m_nState == SEARCHING &&
            (m_nPendingStart == kUnknown || Distance(m_nRead, m_nWrite) + n >= RING_SIZE)) {
            FeedByRuns(data, n, onLine);
            return;
        }
        const int base = m_nWrite;
        Store(data, n);
        const char* const end = data + n;
        const char* read = nullptr;   // behind the last byte a run took, once one has
        const char* start = nullptr;  // a start of this piece among the bytes that wait
        int state = m_nState;
        int length = m_nLineLen;
        const char* p = data;
        while (p != end) {
            if (state == COLLECTING) {
                p = read = Collect(p, end, state, length, base, data, onLine);
                continue;
            }
            const bool known = start != nullptr || m_nPendingStart != kNoStart;
            const char* trigger = known ? FindFeed(p, end) : FindTrigger(p, end);
            if (trigger == end)
                break;
            p = trigger + 1;
            if (*trigger != LINE_FEED) {
                start = trigger;
                continue;
            }
            if (!known) {
                read = p;
                continue;
            }
            const int after = Advance(base, static_cast<int>(p - data));
            const int first = start ? Advance(base, static_cast<int>(start - data)) : m_nPendingStart;
            const int count = Distance(first, after);
            if (count > Rule::kMaxLine) {
                m_nState = state;
                m_nLineLen = length;
                m_nWrite = Advance(base, static_cast<int>(trigger - data));
                if (read)
                    m_nRead = Advance(base, static_cast<int>(read - data));
                FeedByRuns(trigger, static_cast<int>(end - trigger), onLine);
                return;
            }
            if (start)
                CopyToLine(m_szLine, start, count);
            else
                LineFromRing(first, count);
            start = nullptr;
            m_nPendingStart = kNoStart;
            length = count;
            read = p;
            state = COLLECTING;
            if (length >= Rule::kMinLine) {
                m_nLineLen = length;
                m_nRead = m_nWrite = after;
                Complete(onLine);
                state = SEARCHING;
            }
        }
        m_nState = state;
        m_nLineLen = length;
        m_nWrite = Advance(base, n);
        if (read)
            m_nRead = Advance(base, static_cast<int>(read - data));
        if (start)
            m_nPendingStart = Advance(base, static_cast<int>(start - data));
    }

    // The byte-wise loop's runs over the ring, with the bytes stored in runs
    // between the points where it runs the assembly.
    template <class OnLine> void FeedByRuns(const char* data, int length, OnLine& onLine)
    {
        // The next line feed, looked for once however many runs pass over it.
        const char* feed = FindFeed(data, data + length);
        int at = 0;
        while (at < length) {
            if (feed < data + at)
                feed = FindFeed(data + at, data + length);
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
            if (FindFeed(from, end) != end) {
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
            const char* feed = FindFeed(from, end);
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
