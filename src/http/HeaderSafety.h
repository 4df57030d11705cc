// Which header names and values may go out on the wire.
#pragma once

#include "HeaderList.h"

#include <QString>

// An HTTP token (RFC 9110): visible ASCII without separators.
bool isHttpToken(const QString &name);
// No CR, LF or NUL.
bool isSafeHeaderValue(const QString &value);
// The entries whose name is a token and whose value is safe, in order.
HeaderList safeHeaders(const HeaderList &headers);
