// The sink of qzhost run --mqtt: hands every sample to the publisher,
// which keeps it in the outbox until the broker has it.
#pragma once

#include "mqtt/Publisher.h"
#include "sinks/AppendFile.h"
#include "sinks/Sink.h"

#include <memory>

namespace qzmqtt {

class MqttSink final : public qzhost::Sink {
public:
    MqttSink(std::shared_ptr<Publisher> publisher, std::string name, LogFn log)
        : m_publisher(std::move(publisher)), m_losses(std::move(name), std::move(log))
    {
    }

    bool Write(const qzhost::Sample& sample) override
    {
        if (!qzhost::HasValidTime(sample)) {
            m_losses.Lost("sample without a valid GPS time");
            return false;
        }
        if (!m_publisher->Post(sample)) {
            m_losses.Lost("the outbox does not keep up");
            return false;
        }
        m_losses.Recovered();
        return true;
    }
    std::uint64_t LostSamples() const override { return m_losses.Count(); }

private:
    std::shared_ptr<Publisher> m_publisher;
    qzhost::LossReport m_losses;
};

}  // namespace qzmqtt
