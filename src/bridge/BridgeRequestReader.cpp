// Incremental request framing for the bridge: finds the end of the header block,
// reads Content-Length and stops at the request's last byte or at the size limit.
#include "BridgeRequestReader.h"

#include "HttpRequestHead.h"

BridgeRequestReader::State BridgeRequestReader::append(QByteArrayView bytes)
{
    if (bytes.isEmpty())
        return m_state;
    if (m_state != State::Incomplete)
        return m_state;
    const qsizetype searchFrom = qMax<qsizetype>(0, m_buffer.size() - 3);
    m_buffer.append(bytes);

    if (m_expected < 0) {
        const qsizetype end = HttpHead::findEnd(m_buffer, searchFrom);
        if (end < 0) {
            if (m_buffer.size() > kMaxRequestBytes)
                m_state = State::TooLarge;
            return m_state;
        }
        const qsizetype headSize = end + 4;
        // A head the classifier will refuse still ends here; only a length that parses counts.
        const HttpRequestHead head = HttpHead::parse(QByteArrayView(m_buffer).first(end));
        bool valid = false;
        const std::optional<qint64> length = head.contentLength(&valid);
        const qint64 bodySize = (head.wellFormed && valid && length) ? *length : 0;
        if (bodySize > kMaxRequestBytes - headSize) {
            m_state = State::TooLarge;
            return m_state;
        }
        m_expected = headSize + qsizetype(bodySize);
    }

    if (m_buffer.size() >= m_expected) {
        m_buffer.truncate(m_expected);  // one request per connection: later bytes are dropped
        m_state = State::Complete;
    }
    return m_state;
}
