#include "host/sinks/TextFileSink.h"

#include <cerrno>

namespace qzhost {

TextFileSink::TextFileSink(std::string path, std::string header, Formatter format, TextFileOptions options)
    : m_path(std::move(path)),
      m_header(std::move(header)),
      m_format(format),
      m_gpsToUtc(options.gpsToUtc ? std::move(options.gpsToUtc) : BuiltInGpsToUtc()),
      m_losses(m_path, std::move(options.log))
{
}

bool TextFileSink::Write(const Sample& sample)
{
    if (!HasValidTime(sample)) {
        m_losses.Lost("sample without a valid GPS time");
        return false;
    }
    if (int err = m_file.Open(m_path)) {
        m_losses.Lost(ErrorText("cannot open", err));
        return false;
    }
    off_t size = m_file.Size();
    if (size < 0) {
        m_file.Close();
        m_losses.Lost(ErrorText("cannot read the size", errno));
        return false;
    }
    // Header and line go out together, so a failed write leaves no header
    // without a line and the next try writes the header again.
    std::string text = (size == 0 ? m_header : std::string()) + m_format(sample, m_gpsToUtc);
    if (int err = m_file.Append(text)) {
        m_file.Close();
        m_losses.Lost(ErrorText("cannot write", err));
        return false;
    }
    m_losses.Recovered();
    return true;
}

void TextFileSink::Flush()
{
    if (int err = m_file.Sync()) {
        m_file.Close();
        m_losses.Failed(ErrorText("cannot flush", err));
    }
}

void TextFileSink::Close() { m_file.Close(); }

}  // namespace qzhost
