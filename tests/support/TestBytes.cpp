// Seeded test content: the same bytes in memory or in a file, sha-256 digests to compare them, and
// gzip of content for encoded bodies.
#include "TestHttpServer.h"

#include <QFile>
#include <QtEndian>
#include <cstring>
#include <memory>
#include <openssl/evp.h>
#include <zlib.h>

namespace {
// Word `index` of the stream for `seed` (splitmix64 over a counter, so any block can be made on its own).
quint64 testWord(quint32 seed, quint64 index)
{
    quint64 z = (quint64(seed) << 32 | 0x5eedu) + 0x9e3779b97f4a7c15ull * (index + 1);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
}

// Fills dst with `length` bytes of the stream, starting at word `firstWord`; words are little-endian.
void fillTestBytes(char *dst, quint64 firstWord, qint64 length, quint32 seed)
{
    for (quint64 index = firstWord; length > 0; ++index, dst += 8, length -= 8) {
        const quint64 word = qToLittleEndian(testWord(seed, index));
        std::memcpy(dst, &word, size_t(qMin<qint64>(8, length)));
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
    constexpr qint64 blockSize = 1 << 20;  // a multiple of 8: every block starts on a word
    QByteArray block(blockSize, Qt::Uninitialized);
    for (qint64 offset = 0; offset < size; offset += blockSize) {
        const qint64 length = qMin(blockSize, size - offset);
        fillTestBytes(block.data(), quint64(offset) / 8, length, seed);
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
    // OpenSSL's digest uses the CPU's SHA instructions: several times faster than Qt's on large files.
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1)
        return {};
    QByteArray block(1 << 20, Qt::Uninitialized);
    for (;;) {
        const qint64 n = file.read(block.data(), block.size());
        if (n < 0)
            return {};
        if (n == 0)
            break;
        EVP_DigestUpdate(context.get(), block.constData(), size_t(n));
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(context.get(), digest, &length);
    return QByteArray(reinterpret_cast<const char *>(digest), int(length)).toHex();
}

QByteArray sha256OfBytes(const QByteArray &bytes)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(bytes.constData(), size_t(bytes.size()), digest, &length, EVP_sha256(), nullptr) != 1)
        return {};
    return QByteArray(reinterpret_cast<const char *>(digest), int(length)).toHex();
}

QByteArray gzipBytes(const QByteArray &bytes)
{
    z_stream stream{};
    // 15 window bits plus 16: the gzip wrapper rather than zlib's.
    if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return {};
    QByteArray out(qsizetype(deflateBound(&stream, uLong(bytes.size()))), Qt::Uninitialized);
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(bytes.constData()));
    stream.avail_in = uInt(bytes.size());
    stream.next_out = reinterpret_cast<Bytef *>(out.data());
    stream.avail_out = uInt(out.size());
    const int result = deflate(&stream, Z_FINISH);
    out.truncate(qsizetype(stream.total_out));
    deflateEnd(&stream);
    return result == Z_STREAM_END ? out : QByteArray();
}
