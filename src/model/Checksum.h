// The sum a finished file must have: its algorithm and digest, read from what a person or a
// server wrote (`sha256:HEX`, `sha-256=HEX`, or bare hex whose length names the algorithm) and
// written back in one text form (`sha-256=hex`) for the store and the command line. A pure value,
// used on any thread.
#pragma once

#include <QByteArray>
#include <QCryptographicHash>
#include <QString>
#include <optional>

enum class ChecksumAlgorithm { md5, sha1, sha256, sha512 };

struct Checksum {
    ChecksumAlgorithm algorithm = ChecksumAlgorithm::sha256;
    QByteArray digest;  // the raw bytes

    // "MD5", "SHA-1", "SHA-256", "SHA-512": the name people read.
    QString algorithmName() const;
    QString hex() const { return QString::fromLatin1(digest.toHex()); }
    // "sha-256=hex", which parseChecksum() reads back.
    QString text() const;

    bool operator==(const Checksum &) const = default;
};

// Bytes of the digest of `algorithm` (16, 20, 32, 64).
int digestSize(ChecksumAlgorithm algorithm);
// Qt's hash of `algorithm` (for checks made apart from the engine's own digests).
QCryptographicHash::Algorithm qtHashAlgorithm(ChecksumAlgorithm algorithm);
// The algorithm a name stands for, in any case: md5, sha1 / sha-1, sha256 / sha-256, sha512 / sha-512.
std::optional<ChecksumAlgorithm> checksumAlgorithmNamed(QStringView name);

struct ChecksumParse {
    std::optional<Checksum> checksum;  // none for empty text or an error
    QString error;                     // why the text is no checksum; empty when it is one (or empty)
};

// Reads a checksum as typed: surrounding white space is ignored, hex in either case, the
// algorithm before a ':' or '=' or, without one, told by the number of hex digits.
ChecksumParse parseChecksum(const QString &text);
