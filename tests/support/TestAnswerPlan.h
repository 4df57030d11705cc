// How the test server answers one request: status, headers, which bytes of the content go out and
// whether the connection stays open afterwards. Pure logic, no sockets.
#pragma once

#include "TestHttpServer.h"

struct ByteRange {
    enum class Kind { none, unsatisfiable, satisfiable };
    Kind kind = Kind::none;   // none: no usable Range header, answer the whole content
    qint64 first = 0;
    qint64 last = 0;
};

// Reads a single "bytes=a-b", "bytes=a-" or "bytes=-n" against content of `size` bytes.
// Several ranges or a malformed value count as none.
ByteRange parseByteRange(const QByteArray &value, qint64 size);

struct TestAnswerPlan {
    int status = 200;
    QList<QPair<QByteArray, QByteArray>> headers;
    bool hasBody = false;
    qint64 bodyStart = 0;     // offset of the first body byte in the content
    qint64 bodyLength = 0;    // bytes the answer stands for
    qint64 bytesToSend = 0;   // bytes really sent (fewer when truncated)
    bool chunked = false;
    bool truncated = false;   // close after bytesToSend, leaving the body unfinished
    bool closeAfter = false;  // close the connection once the answer is out

    QByteArray head() const;  // status line, headers and the blank line
};

// `mustClose` forces the connection to end after this answer (for example after a malformed request).
TestAnswerPlan planTestAnswer(const RecordedRequest &request, const TestRoute &route, qint64 contentSize,
                              bool mustClose = false);

QByteArray reasonPhrase(int status);
