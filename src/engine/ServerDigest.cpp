/*
 * Picks one checksum out of a response's digest headers. The comma-separated members are read one
 * after the other, and a member that fails a check is skipped without spoiling the rest.
 * `Repr-Digest` is tried first; `Digest` is read only when the first header yields nothing usable.
 */
#include "ServerDigest.h"

#include "transfer/TransferResponse.h"

#include <QList>

namespace {
// A dictionary member's value without its surrounding ':' (Repr-Digest) or as it is (Digest).
std::optional<Checksum> strongest(const QByteArray &header, bool colonWrapped)
{
    std::optional<Checksum> found;
    for (const QByteArray &member : header.split(',')) {
        const qsizetype equals = member.indexOf('=');
        // -1 means there is no '=', 0 that the name is empty. Only the first '=' splits, so base64
        // padding stays in the value.
        if (equals <= 0)
            continue;
        const QByteArray name = member.left(equals).trimmed().toLower();
        QByteArray value = member.mid(equals + 1).trimmed();
        if (colonWrapped) {
            if (value.size() < 2 || !value.startsWith(':') || !value.endsWith(':'))
                continue;
            value = value.mid(1, value.size() - 2);
        }
        std::optional<ChecksumAlgorithm> algorithm;
        if (name == "sha-256")
            algorithm = ChecksumAlgorithm::sha256;
        else if (name == "sha-512")
            algorithm = ChecksumAlgorithm::sha512;
        else
            continue;
        // Strict decoding plus the length check drops damaged sums: a SHA-256 member must decode
        // to 32 bytes.
        const auto decoded = QByteArray::fromBase64Encoding(value, QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded || decoded.decoded.size() != digestSize(*algorithm))
            continue;
        // The first usable member stays, except that SHA-512 replaces SHA-256.
        if (!found || (found->algorithm == ChecksumAlgorithm::sha256 && *algorithm == ChecksumAlgorithm::sha512))
            found = Checksum{*algorithm, decoded.decoded};
    }
    return found;
}
}  // namespace

std::optional<Checksum> serverChecksum(const QByteArray &reprDigest, const QByteArray &digest, bool encoded)
{
    if (encoded)
        return std::nullopt;
    if (auto stated = strongest(reprDigest, true))
        return stated;
    return strongest(digest, false);
}

std::optional<Checksum> serverChecksum(const TransferResponse &response)
{
    return serverChecksum(response.value("Repr-Digest"), response.value("Digest"), response.isEncoded());
}
