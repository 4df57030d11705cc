// Collects one request from the bytes of a connection as they arrive: the header
// block, then as many body bytes as Content-Length says, at most 65,536 bytes in all.
#pragma once

#include <QByteArray>
#include <QByteArrayView>

class BridgeRequestReader {
public:
    static constexpr qsizetype kMaxRequestBytes = 65536;

    enum class State {
        Incomplete,  // more bytes are needed
        Complete,    // request() holds the whole request
        TooLarge,    // the request would exceed kMaxRequestBytes
    };

    State append(QByteArrayView bytes);
    State state() const { return m_state; }
    // The whole request once complete (bytes after it are not kept), else what has arrived.
    const QByteArray &request() const { return m_buffer; }

private:
    QByteArray m_buffer;
    qsizetype m_expected = -1;  // the whole request's size, once the header block is known
    State m_state = State::Incomplete;
};
