/*
 * Turns typed checksum text into an algorithm and its raw digest bytes, and maps the algorithm to
 * its names, size and Qt hash. One table holds the spellings, and digestSize() supplies the
 * lengths against which parsing checks the digits. Parsing takes the algorithm from a prefix when
 * there is one and otherwise infers it from the number of digits. Each failed parse carries a
 * message that can be shown to the user.
 */
#include "Checksum.h"

#include <QRegularExpression>

namespace {
struct AlgorithmName {
    ChecksumAlgorithm algorithm;
    const char *shown;
    const char *spelled;  // the form written by text()
    const char *plain;    // the same without the hyphen
};

constexpr AlgorithmName kNames[] = {
    {ChecksumAlgorithm::md5, "MD5", "md5", "md5"},
    {ChecksumAlgorithm::sha1, "SHA-1", "sha-1", "sha1"},
    {ChecksumAlgorithm::sha256, "SHA-256", "sha-256", "sha256"},
    {ChecksumAlgorithm::sha512, "SHA-512", "sha-512", "sha512"},
};

const AlgorithmName &nameOf(ChecksumAlgorithm algorithm)
{
    for (const AlgorithmName &name : kNames)
        if (name.algorithm == algorithm)
            return name;
    // Falls back to the SHA-256 row by its index, so a change to the table's order must keep this
    // in step. digestSize() and qtHashAlgorithm() fall back to SHA-256 as well.
    return kNames[2];
}

std::optional<ChecksumAlgorithm> algorithmOfLength(qsizetype hexDigits)
{
    // Each digest byte takes two hex digits: 40 digits match the 20 bytes of SHA-1. This works
    // only while no two algorithms in the table share a size.
    for (const AlgorithmName &name : kNames)
        if (hexDigits == 2 * digestSize(name.algorithm))
            return name.algorithm;
    return std::nullopt;
}

bool isHex(QStringView text)
{
    // Empty text passes, which is why parseChecksum() tests for emptiness first.
    for (const QChar c : text)
        if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F')))
            return false;
    return true;
}

ChecksumParse failure(const QString &message) { return {std::nullopt, message}; }
}  // namespace

int digestSize(ChecksumAlgorithm algorithm)
{
    switch (algorithm) {
    case ChecksumAlgorithm::md5:
        return 16;
    case ChecksumAlgorithm::sha1:
        return 20;
    case ChecksumAlgorithm::sha256:
        return 32;
    case ChecksumAlgorithm::sha512:
        return 64;
    }
    return 32;
}

QString Checksum::algorithmName() const { return QString::fromLatin1(nameOf(algorithm).shown); }

// The hyphenated name followed by "=" is a prefix that parseChecksum() splits off and recognises.
QString Checksum::text() const { return QString::fromLatin1(nameOf(algorithm).spelled) + u'=' + hex(); }

std::optional<ChecksumAlgorithm> checksumAlgorithmNamed(QStringView name)
{
    // Both spellings count in any letter case, so "SHA256" and "sha-256" give the same algorithm.
    for (const AlgorithmName &known : kNames)
        if (name.compare(QLatin1StringView(known.spelled), Qt::CaseInsensitive) == 0 ||
            name.compare(QLatin1StringView(known.plain), Qt::CaseInsensitive) == 0)
            return known.algorithm;
    return std::nullopt;
}

ChecksumParse parseChecksum(const QString &text)
{
    const QString trimmed = text.trimmed();
    // Blank input is no error: the result has neither a checksum nor a message, which sets it
    // apart from a failure.
    if (trimmed.isEmpty())
        return {};
    // Only the first ":" or "=" splits the text; a second one stays among the digits and fails the
    // hex check. A separator with nothing before it gives an empty name, which is reported as
    // unknown.
    const qsizetype separator = trimmed.indexOf(QRegularExpression(QStringLiteral("[:=]")));
    QStringView hex = trimmed;
    std::optional<ChecksumAlgorithm> algorithm;
    if (separator >= 0) {
        const QStringView name = QStringView(trimmed).left(separator).trimmed();
        algorithm = checksumAlgorithmNamed(name);
        if (!algorithm)
            return failure(QStringLiteral("Unknown checksum algorithm \"%1\" (MD5, SHA-1, SHA-256 or SHA-512)")
                               .arg(name.toString()));
        hex = QStringView(trimmed).mid(separator + 1).trimmed();
    }
    if (hex.isEmpty())
        return failure(QStringLiteral("The checksum has no hex digits after the algorithm"));
    if (!isHex(hex))
        return failure(QStringLiteral("The checksum may hold only hex digits (0-9, a-f)"));
    // A named algorithm fixes the length: "md5=" with 40 digits is refused, although 40 bare
    // digits would be read as SHA-1.
    if (algorithm && hex.size() != 2 * digestSize(*algorithm))
        return failure(QStringLiteral("%1 checksums have %2 hex digits, not %3")
                           .arg(QString::fromLatin1(nameOf(*algorithm).shown))
                           .arg(2 * digestSize(*algorithm))
                           .arg(hex.size()));
    if (!algorithm) {
        algorithm = algorithmOfLength(hex.size());
        if (!algorithm)
            return failure(QStringLiteral("%1 hex digits fit no checksum (MD5 has 32, SHA-1 40, SHA-256 64, SHA-512 128)")
                               .arg(hex.size()));
    }
    // fromHex() skips characters that are not hex digits instead of failing, so the checks above
    // must come first. They also ensure that the digest has exactly the algorithm's size.
    return {Checksum{*algorithm, QByteArray::fromHex(hex.toLatin1())}, {}};
}

QCryptographicHash::Algorithm qtHashAlgorithm(ChecksumAlgorithm algorithm)
{
    switch (algorithm) {
    case ChecksumAlgorithm::md5:
        return QCryptographicHash::Md5;
    case ChecksumAlgorithm::sha1:
        return QCryptographicHash::Sha1;
    case ChecksumAlgorithm::sha512:
        return QCryptographicHash::Sha512;
    case ChecksumAlgorithm::sha256:
        // Leaves the switch for the shared return below, which also serves values outside the
        // enumeration.
        break;
    }
    return QCryptographicHash::Sha256;
}
