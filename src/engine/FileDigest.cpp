/*
 * Hashes a file in one pass: it is opened through OwnFiles with the expected identity, then read
 * block by block into an OpenSSL digest context. A failure returns at once with a FileError and an
 * empty digest, and the descriptor and context are released on every way out. The call blocks
 * until the end of the file, and progress runs on the calling thread.
 */
#include "FileDigest.h"

#include <openssl/evp.h>

#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {
// Large enough that a read costs little beside the hashing of its bytes, small enough to stay
// in the processor's cache between read() and the digest.
constexpr size_t kReadSize = 1 << 20;
// Progress is told about this often (and at the end).
constexpr qint64 kProgressStep = 32ll << 20;

const EVP_MD *digestOf(ChecksumAlgorithm algorithm)
{
    switch (algorithm) {
    case ChecksumAlgorithm::md5:
        return EVP_md5();
    case ChecksumAlgorithm::sha1:
        return EVP_sha1();
    case ChecksumAlgorithm::sha256:
        return EVP_sha256();
    case ChecksumAlgorithm::sha512:
        return EVP_sha512();
    }
    return EVP_sha256();
}

// The default `errno` is read where failure() is called, so nothing that may change it can come
// between the failed call and this one.
FileDigest failure(const QString &operation, const QString &path, int code = errno)
{
    return {QByteArray(), FileError{code, path, operation}};
}

// Closes the descriptor when the scope ends. It must not be copied, since both copies would close
// the same number.
struct Descriptor {
    int fd = -1;
    ~Descriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
};
}  // namespace

FileDigest digestOfFile(const QString &path, ChecksumAlgorithm algorithm, const FileIdentity &identity,
                        const DigestProgress &progress)
{
    Descriptor file{OwnFiles::openOwn(path, O_RDONLY, identity)};
    if (file.fd < 0)
        return failure(QStringLiteral("open"), path);
    struct stat info {};
    if (::fstat(file.fd, &info) != 0)
        return failure(QStringLiteral("stat"), path);
    // The length at opening serves progress only. The loop reads until end of file, so a file that
    // grows meanwhile is hashed beyond it.
    const qint64 length = info.st_size;
    ::posix_fadvise(file.fd, 0, 0, POSIX_FADV_SEQUENTIAL);

    const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    // ENOMEM is passed explicitly because OpenSSL does not report through errno.
    if (!context || EVP_DigestInit_ex(context.get(), digestOf(algorithm), nullptr) != 1)
        return failure(QStringLiteral("digest"), path, ENOMEM);
    std::vector<unsigned char> buffer(kReadSize);
    qint64 read = 0;
    qint64 toldAt = 0;
    if (progress)
        progress(0, length);
    for (;;) {
        const ssize_t got = ::read(file.fd, buffer.data(), buffer.size());
        if (got < 0) {
            // A signal interrupted the read before any byte came; it is simply asked again.
            if (errno == EINTR)
                continue;
            return failure(QStringLiteral("read"), path);
        }
        if (got == 0)
            break;
        EVP_DigestUpdate(context.get(), buffer.data(), size_t(got));
        read += got;
        // With full 1 MiB reads this first holds after the 32nd, at 33554432 bytes. A 10 MiB file
        // hears only the calls at the start and the end.
        if (progress && read - toldAt >= kProgressStep) {
            toldAt = read;
            progress(read, length);
        }
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_DigestFinal_ex(context.get(), digest, &size) != 1)
        return failure(QStringLiteral("digest"), path, EIO);
    if (progress)
        progress(read, length);
    // Only the first `size` bytes of the buffer are the digest, for example 32 for SHA-256.
    return {QByteArray(reinterpret_cast<const char *>(digest), int(size)), std::nullopt};
}
