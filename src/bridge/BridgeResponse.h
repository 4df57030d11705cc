// The exact bytes the bridge answers with.
#pragma once

#include <QByteArray>
#include <QString>

namespace BridgeResponse {
inline constexpr char kAccepted[] = "{\"success\":true}";
inline constexpr char kNotFound[] = "Not Found";
inline constexpr char kInvalid[] = "Invalid request";
inline constexpr char kForbidden[] = "Forbidden";

// The reason given when a download could not be recorded: the browser keeps it.
inline constexpr char kNotKept[] = "not-kept";

// {"success":false,"reason":"REASON"}: the download is left to the browser.
QString declined(const QString &reason);

// The fixed CORS preflight answer (159 bytes, no body).
QByteArray preflight();
// Status line with the reason phrase "OK" whatever the status, JSON content type,
// the body's length, the CORS header, a blank line and the body.
QByteArray withBody(int statusCode, const QString &body);
}  // namespace BridgeResponse
