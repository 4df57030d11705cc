// One line of the kernel's TCP socket table as /proc/net/tcp and /proc/net/tcp6 print it.
#pragma once

#include <QByteArrayView>
#include <QHostAddress>
#include <optional>
#include <sys/types.h>

struct ProcNetTcpLine {
    QHostAddress localAddress;
    quint16 localPort = 0;
    QHostAddress remoteAddress;
    quint16 remotePort = 0;
    int state = 0;        // the kernel's TCP state number (1 established, 10 listening, ...)
    uid_t uid = 0;
    quint64 inode = 0;    // 0 when no process holds the socket any more
};

// The fields of one table line; nothing for the heading line or a line that does not parse.
// Addresses are in the kernel's word order of the machine that printed them.
std::optional<ProcNetTcpLine> parseProcNetTcpLine(QByteArrayView line);
