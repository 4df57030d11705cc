// "  0: 0100007F:1F90 0100007F:A2C4 01 00000000:00000000 00:00000000 00000000  1000 0 4242 ..."
// Each address is the in-memory address printed as 32-bit words in hexadecimal, ports in hexadecimal
// host order, then the state, queues, timers, retransmits, uid, timeout and inode.
#include "ProcNetTcpLine.h"

#include <QByteArrayList>
#include <QtEndian>
#include <cstring>

namespace {
std::optional<quint32> hexWord(QByteArrayView text)
{
    if (text.size() != 8)
        return std::nullopt;
    bool ok = false;
    const quint32 value = text.toByteArray().toUInt(&ok, 16);
    return ok ? std::optional<quint32>(value) : std::nullopt;
}

// "ADDRESS:PORT" with an address of one word (IPv4) or four (IPv6).
bool parseEndpoint(QByteArrayView text, QHostAddress &address, quint16 &port)
{
    const qsizetype colon = text.indexOf(':');
    if (colon < 0 || text.size() - colon - 1 != 4)
        return false;
    const QByteArrayView hex = text.first(colon);
    if (hex.size() != 8 && hex.size() != 32)
        return false;
    quint8 bytes[16];
    for (qsizetype word = 0; word * 8 < hex.size(); ++word) {
        const std::optional<quint32> value = hexWord(hex.sliced(word * 8, 8));
        if (!value)
            return false;
        std::memcpy(bytes + word * 4, &*value, 4);
    }
    if (hex.size() == 8) {
        quint32 networkOrder;
        std::memcpy(&networkOrder, bytes, 4);
        address = QHostAddress(qFromBigEndian(networkOrder));
    } else {
        address = QHostAddress(bytes);
    }
    bool ok = false;
    const uint value = text.sliced(colon + 1).toByteArray().toUInt(&ok, 16);
    port = quint16(value);
    return ok;
}
}  // namespace

std::optional<ProcNetTcpLine> parseProcNetTcpLine(QByteArrayView line)
{
    const QByteArrayList fields = line.toByteArray().simplified().split(' ');
    // sl, local, remote, state, tx:rx queue, timer, retransmits, uid, timeout, inode
    if (fields.size() < 10 || !fields[0].endsWith(':'))
        return std::nullopt;
    ProcNetTcpLine entry;
    if (!parseEndpoint(fields[1], entry.localAddress, entry.localPort) ||
        !parseEndpoint(fields[2], entry.remoteAddress, entry.remotePort) || fields[1].size() != fields[2].size())
        return std::nullopt;
    bool stateOk = false, uidOk = false, inodeOk = false;
    entry.state = fields[3].toInt(&stateOk, 16);
    entry.uid = fields[7].toUInt(&uidOk, 10);
    entry.inode = fields[9].toULongLong(&inodeOk, 10);
    if (!stateOk || !uidOk || !inodeOk)
        return std::nullopt;
    return entry;
}
