// Seeded test content: the same bytes in memory or in a file, and sha-256 digests to compare them.
#include "TestHttpServer.h"

#include <QCryptographicHash>
#include <QFile>
#include <QtEndian>
#include <cstring>

namespace {
// Word `index` of the stream for `seed` (splitmix64 over a counter, so any block can be made on its own).
quint64 testWord(quint32 seed, quint64 index)
{
    quint64 z = (quint64(seed) << 32 | 0x5eedu) + 0x9e3779b97f4a7c15ull * (index + 1);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
}

// Fills dst with bytes [offset, offset + length) of the stream; words are little-endian.
void fillTestBytes(char *dst, qint64 offset, qint64 length, quint32 seed)
{
    while (length > 0) {
        const quint64 word = qToLittleEndian(testWord(seed, quint64(offset) / 8));
        const int skip = int(offset % 8);
        const int take = int(qMin<qint64>(8 - skip, length));
        std::memcpy(dst, reinterpret_cast<const char *>(&word) + skip, size_t(take));
        dst += take;
        offset += take;
        length -= take;
    }
}
}  // namespace

QByteArray testBytes(qint64 size, quint32 seed)
{
    QByteArray bytes(qsizetype(size), Qt::Uninitialized);
    fillTestBytes(bytes.data(), 0, size, seed);
    return bytes;
}

void writeTestFile(const QString &path, qint64 size, quint32 seed)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        qFatal("writeTestFile: cannot create %s", qPrintable(path));
    constexpr qint64 blockSize = 1 << 20;
    QByteArray block(blockSize, Qt::Uninitialized);
    for (qint64 offset = 0; offset < size; offset += blockSize) {
        const qint64 length = qMin(blockSize, size - offset);
        fillTestBytes(block.data(), offset, length, seed);
        if (file.write(block.constData(), length) != length)
            qFatal("writeTestFile: cannot write %s", qPrintable(path));
    }
    if (!file.flush())
        qFatal("writeTestFile: cannot write %s", qPrintable(path));
}

QByteArray sha256OfFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!hash.addData(&file))
        return {};
    return hash.result().toHex();
}

QByteArray sha256OfBytes(const QByteArray &bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}
