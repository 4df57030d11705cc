// The verification of a finished file as the engine does it (digestOfFile: large reads, read
// sequentially, libcrypto's digest), timed; with --qt the same reads through QCryptographicHash,
// to compare the two. Prints the hex digest and the seconds taken.
//   kestrify-verify-file FILE [md5|sha1|sha256|sha512] [--qt]
#include "engine/FileDigest.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace {
QByteArray qtDigest(const QString &path, ChecksumAlgorithm algorithm)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    QCryptographicHash hash(qtHashAlgorithm(algorithm));
    std::vector<char> buffer(1 << 20);
    ssize_t got = 0;
    while ((got = ::read(fd, buffer.data(), buffer.size())) > 0)
        hash.addData(QByteArrayView(buffer.data(), got));
    ::close(fd);
    return hash.result();
}
}  // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments().mid(1);
    if (arguments.isEmpty()) {
        std::fprintf(stderr, "usage: kestrify-verify-file FILE [md5|sha1|sha256|sha512] [--qt]\n");
        return 2;
    }
    const QString path = arguments.first();
    ChecksumAlgorithm algorithm = ChecksumAlgorithm::sha256;
    bool qt = false;
    for (const QString &argument : arguments.mid(1)) {
        if (argument == QLatin1String("--qt"))
            qt = true;
        else if (const auto named = checksumAlgorithmNamed(argument))
            algorithm = *named;
        else {
            std::fprintf(stderr, "unknown algorithm: %s\n", qPrintable(argument));
            return 2;
        }
    }
    QElapsedTimer clock;
    clock.start();
    QByteArray digest;
    if (qt) {
        digest = qtDigest(path, algorithm);
    } else {
        const FileDigest found = digestOfFile(path, algorithm);
        if (found.error) {
            std::fprintf(stderr, "%s\n", qPrintable(found.error->description()));
            return 1;
        }
        digest = found.digest;
    }
    const double seconds = double(clock.nsecsElapsed()) / 1e9;
    std::printf("%s  %.3f s\n", digest.toHex().constData(), seconds);
    return digest.isEmpty() ? 1 : 0;
}
