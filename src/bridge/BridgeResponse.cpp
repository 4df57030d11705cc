// Answer bytes of the bridge, built the same way for every status.
#include "BridgeResponse.h"

QByteArray BridgeResponse::preflight()
{
    return QByteArrayLiteral("HTTP/1.1 200 OK\r\n"
                             "Access-Control-Allow-Origin: *\r\n"
                             "Access-Control-Allow-Methods: POST, OPTIONS\r\n"
                             "Access-Control-Allow-Headers: Content-Type\r\n"
                             "Content-Length: 0\r\n\r\n");
}

QByteArray BridgeResponse::withBody(int statusCode, const QString &body)
{
    const QByteArray bytes = body.toUtf8();
    return "HTTP/1.1 " + QByteArray::number(statusCode) +
           " OK\r\nContent-Type: application/json\r\nContent-Length: " + QByteArray::number(bytes.size()) +
           "\r\nAccess-Control-Allow-Origin: *\r\n\r\n" + bytes;
}

QString BridgeResponse::declined(const QString &reason)
{
    // Reasons are fixed tokens without characters that need escaping.
    return QStringLiteral("{\"success\":false,\"reason\":\"%1\"}").arg(reason);
}
