// Which header names and values may go out on the wire.
#pragma once

#include "HeaderList.h"

#include <QString>
#include <QStringList>

// An HTTP token (RFC 9110): visible ASCII without separators.
bool isHttpToken(const QString &name);
// No CR, LF or NUL.
bool isSafeHeaderValue(const QString &value);
// The entries whose name is a token and whose value is safe, in order.
HeaderList safeHeaders(const HeaderList &headers);

// Names that belong to the connection and the body's framing (Host, Content-Length,
// Transfer-Encoding, TE, Connection, Keep-Alive, Upgrade, Expect, Proxy-*, Accept-Encoding):
// curl writes them, no header list does. Any letter case.
bool isConnectionHeader(const QString &name);
// What the transfer decides itself and a caller's header never sets: the connection headers
// above, and the range and its validators (Range, If-Range, If-Match, If-None-Match,
// If-Modified-Since, If-Unmodified-Since). Any letter case.
bool isTransferOwnedHeader(const QString &name);

struct CallerHeaders {
    HeaderList kept;      // safe entries the transfer does not own, in order
    QStringList dropped;  // names of the transfer-owned entries left out, as given
};
// A caller's extra headers as they may go out: safe, and without the transfer's own names.
CallerHeaders callerHeaders(const HeaderList &headers);
