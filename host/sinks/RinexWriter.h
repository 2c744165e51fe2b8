// One writer thread for the RINEX files of every station: a station's
// sample only joins a queue, so a RINEX folder on a stalled disk or a hung
// network file system costs RINEX samples and never a station's time.
#pragma once

#include "sinks/QueuedSink.h"
#include "sinks/RinexSink.h"

#include <functional>
#include <memory>
#include <string>

namespace qzhost {

class RinexWriter {
public:
    // Makes a station's files; the writer thread alone drives what it makes.
    using MakeFn = std::function<std::unique_ptr<Sink>(RinexOptions)>;

    // name: the output as the loss reports call it. make: empty makes a
    // RinexSink; tests give a sink that stalls.
    RinexWriter(std::string name, LogFn log, MakeFn make = {});
    ~RinexWriter();
    RinexWriter(const RinexWriter&) = delete;
    RinexWriter& operator=(const RinexWriter&) = delete;

    // A station's RINEX output. Write queues the sample (false: the queue
    // is full and the sample lost); Flush and Close are done after what is
    // queued before them; once it is destroyed, its files are flushed and
    // closed after its last sample. The queue holds twice the stations
    // open, so a boundary's samples of all of them fit.
    std::unique_ptr<Sink> Open(RinexOptions options);

    // For the end: waits for the queue as QueuedSink::Close does, then
    // counts what is left as lost.
    void Close() { m_queue.Close(); }
    std::uint64_t LostSamples() const { return m_queue.LostSamples(); }
    size_t Queued() const { return m_queue.Queued(); }

private:
    class Files;
    class Station;
    static std::unique_ptr<StreamSink> MakeFiles(Files*& files);

    MakeFn m_make;
    Files* m_files = nullptr;  // owned by m_queue
    QueuedSink m_queue;
};

}  // namespace qzhost
