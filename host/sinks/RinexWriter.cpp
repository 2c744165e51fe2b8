#include "sinks/RinexWriter.h"

#include <atomic>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace qzhost {

namespace {

struct Stream {
    std::unique_ptr<Sink> sink;
    std::uint64_t seenLost = 0;             // the writer's
    std::atomic<std::uint64_t> lost{ 0 };   // by its files, as last seen
    std::atomic<std::uint64_t> refused{ 0 };  // by the full queue
};

}  // namespace

// Every station's files, on the writer thread.
class RinexWriter::Files final : public StreamSink {
public:
    StreamId Add(std::unique_ptr<Sink> sink)
    {
        auto stream = std::make_unique<Stream>();
        stream->sink = std::move(sink);
        const StreamId id = reinterpret_cast<StreamId>(stream.get());
        std::lock_guard<std::mutex> guard(m_lock);
        m_streams.emplace(id, std::move(stream));
        return id;
    }
    size_t Open() const
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_streams.size();
    }
    static Stream& Of(StreamId id) { return *reinterpret_cast<Stream*>(id); }

    void Take(QueueOp op, StreamId id, const Sample& sample) override
    {
        Stream& stream = Of(id);
        switch (op) {
        case QueueOp::WRITE:
            stream.sink->Write(sample);
            break;
        case QueueOp::FLUSH:
            stream.sink->Flush();
            break;
        case QueueOp::CLOSE:
            stream.sink->Close();
            break;
        case QueueOp::RETIRE: {
            stream.sink->Flush();
            stream.sink->Close();
            Count(stream);
            std::unique_ptr<Stream> gone;
            {
                std::lock_guard<std::mutex> guard(m_lock);
                auto it = m_streams.find(id);
                gone = std::move(it->second);
                m_streams.erase(it);
            }
            return;  // destroyed outside the lock: a RinexSink lets its files go
        }
        }
        Count(stream);
    }

    // Not for a station's sample: those come with their stream.
    bool Write(const Sample&) override { return false; }
    void Flush() override
    {
        ForEach([](Sink& sink) { sink.Flush(); });
    }
    void Close() override
    {
        ForEach([](Sink& sink) { sink.Close(); });
    }
    std::uint64_t LostSamples() const override { return m_lost.load(); }

private:
    // The files' losses in O(1) per entry, however many stations there are.
    void Count(Stream& stream)
    {
        const std::uint64_t lost = stream.sink->LostSamples();
        m_lost += lost - stream.seenLost;
        stream.seenLost = lost;
        stream.lost = lost;
    }
    // Outside the lock, which a station's thread takes to add a stream: no
    // file of a stalled disk may hold it. Only the writer removes streams,
    // so the ones seen stay.
    template <class Fn> void ForEach(Fn fn)
    {
        std::vector<Stream*> streams;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            for (auto& entry : m_streams)
                streams.push_back(entry.second.get());
        }
        for (Stream* stream : streams) {
            fn(*stream->sink);
            Count(*stream);
        }
    }

    mutable std::mutex m_lock;  // the map
    std::unordered_map<StreamId, std::unique_ptr<Stream>> m_streams;
    std::atomic<std::uint64_t> m_lost{ 0 };
};

// A station's end of the queue.
class RinexWriter::Station final : public Sink {
public:
    Station(QueuedSink& queue, StreamSink::StreamId id) : m_queue(queue), m_id(id) {}
    ~Station() override { m_queue.Post(QueueOp::RETIRE, m_id); }
    Station(const Station&) = delete;
    Station& operator=(const Station&) = delete;

    bool Write(const Sample& sample) override
    {
        if (m_queue.WriteTo(m_id, sample))
            return true;
        ++Files::Of(m_id).refused;
        return false;
    }
    void Flush() override { m_queue.Post(QueueOp::FLUSH, m_id); }
    void Close() override { m_queue.Post(QueueOp::CLOSE, m_id); }
    std::uint64_t LostSamples() const override
    {
        const Stream& stream = Files::Of(m_id);
        return stream.refused.load() + stream.lost.load();
    }

private:
    QueuedSink& m_queue;
    StreamSink::StreamId m_id;
};

std::unique_ptr<StreamSink> RinexWriter::MakeFiles(Files*& files)
{
    auto made = std::make_unique<Files>();
    files = made.get();
    return made;
}

RinexWriter::RinexWriter(std::string name, LogFn log, MakeFn make)
    : m_make(std::move(make)), m_queue(MakeFiles(m_files), std::move(name), std::move(log))
{
}

RinexWriter::~RinexWriter() { Close(); }

std::unique_ptr<Sink> RinexWriter::Open(RinexOptions options)
{
    std::unique_ptr<Sink> files = m_make ? m_make(std::move(options)) : std::make_unique<RinexSink>(std::move(options));
    const StreamSink::StreamId id = m_files->Add(std::move(files));
    m_queue.ExpectBurst(m_files->Open());
    return std::make_unique<Station>(m_queue, id);
}

}  // namespace qzhost
