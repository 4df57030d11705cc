// The sum a server states for the file it serves: `Repr-Digest` (`sha-256=:BASE64:`, a
// dictionary of byte sequences) or, from older servers, `Digest` (`SHA-256=BASE64`). Only
// SHA-256 and SHA-512 are taken, the stronger when both are given, and only for a body that is
// written as it is sent: an encoded body's sum is of the encoding, not of the file. Pure.
#pragma once

#include "model/Checksum.h"

#include <optional>

struct TransferResponse;

std::optional<Checksum> serverChecksum(const TransferResponse &response);
// The same from the two header values (empty: absent) and whether the body is encoded.
std::optional<Checksum> serverChecksum(const QByteArray &reprDigest, const QByteArray &digest, bool encoded);
