/*
 * Turns libcurl results, HTTP statuses and errno values into TransferError values with a readable
 * description. Each path ends in makeError, which sets the code and text and leaves the other
 * fields at their defaults; httpError then adds the status. The functions share no state, so the
 * caller passes in all the context, such as the error buffer, host or path.
 */
#include "TransferErrorMapping.h"

#include <QFileInfo>

#include <cstring>

TransferError makeError(int code, const QString &description)
{
    TransferError error;
    error.code = code;
    error.localizedDescription = description;
    return error;
}

namespace {
// curl's reason for a TLS failure without its "SSL certificate problem: " lead-in.
QString tlsReason(const char *detail)
{
    // A null detail becomes an empty reason, which callers test to choose their wording.
    QString reason = QString::fromUtf8(detail ? detail : "").trimmed();
    // The lead-ins are tried in this order on the already shortened text, so "SSL certificate
    // problem: SSL: x" ends as "x".
    for (const QLatin1String lead : {QLatin1String("SSL certificate problem: "), QLatin1String("SSL: ")})
        if (reason.startsWith(lead))
            reason = reason.mid(lead.size());
    return reason;
}

QString withHost(QString text, const QString &host)
{
    // The host is put into the suffix before it is appended, so a "%1" inside the reason is left
    // alone.
    if (!host.isEmpty())
        text += QStringLiteral(" (%1)").arg(host);
    return text;
}
}  // namespace

TransferError errorFromCurl(CURLcode result, const char *detail, const QString &host)
{
    switch (result) {
    // For a task, onDone reports a timeout as stalled once request bytes were sent, so this covers
    // earlier ones; one-shot requests bring all their timeouts here.
    case CURLE_OPERATION_TIMEDOUT:
        return makeError(TransferError::timedOut, QStringLiteral("The request timed out."));
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
        return makeError(TransferError::cannotFindHost,
                         QStringLiteral("A server with the specified hostname could not be found."));
    case CURLE_COULDNT_CONNECT:
        return makeError(TransferError::cannotConnectToHost, QStringLiteral("Could not connect to the server."));
    // These all mean that an exchange broke off midway, so callers see one code whichever way it
    // broke.
    case CURLE_PARTIAL_FILE:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
        return makeError(TransferError::networkConnectionLost, QStringLiteral("The network connection was lost."));
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
        return makeError(TransferError::unsupportedURL, QStringLiteral("unsupported URL"));
    case CURLE_OUT_OF_MEMORY:
        // What libcurl reports for a header line over its limit.
        return makeError(TransferError::badServerResponse, QStringLiteral("The server's answer is too large to read."));
    case CURLE_TOO_MANY_REDIRECTS:
        return makeError(TransferError::tooManyRedirects, QStringLiteral("too many HTTP redirects"));
    case CURLE_PEER_FAILED_VERIFICATION: {
        const QString reason = tlsReason(detail);
        return makeError(TransferError::secureConnectionFailed,
                         withHost(QStringLiteral("The server's certificate is not trusted: %1")
                                      .arg(reason.isEmpty() ? QStringLiteral("it could not be verified") : reason),
                                  host));
    }
    // The fault lies in the local certificate file, not in the server, so no host is named.
    case CURLE_SSL_CACERT_BADFILE:
        return makeError(TransferError::secureConnectionFailed,
                         QStringLiteral("The trusted certificates could not be read: %1").arg(tlsReason(detail)));
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER: {
        const QString reason = tlsReason(detail);
        QString text = QStringLiteral("An SSL error has occurred and a secure connection to the server cannot be made.");
        // The final full stop is cut so that the reason can follow a colon: "... cannot be made:
        // reason (host)".
        if (!reason.isEmpty())
            text.chop(1), text += QStringLiteral(": ") + reason;
        return makeError(TransferError::secureConnectionFailed, withHost(text, host));
    }
    // Codes without a case keep libcurl's own text, with the buffer's detail added only when it
    // holds something.
    default: {
        QString text = QString::fromUtf8(curl_easy_strerror(result));
        if (detail && *detail)
            text += QStringLiteral(": ") + QString::fromUtf8(detail);
        return makeError(TransferError::unknown, text);
    }
    }
}

QString httpErrorDescription(int status)
{
    // 401 comes from the server and 407 from a proxy, yet both get the same wording; the number
    // tells them apart.
    if (status == 401 || status == 407)
        return QStringLiteral("The server refused the user name or password (HTTP %1)").arg(status);
    return QStringLiteral("HTTP error %1").arg(status);
}

TransferError httpError(int status)
{
    TransferError error = makeError(TransferError::badServerResponse, httpErrorDescription(status));
    error.httpStatus = status;
    return error;
}

TransferError fileWriteError(int errnoValue, const QString &path)
{
    // strerror answers in the locale's encoding, hence fromLocal8Bit. The errno comes as an
    // argument because later calls may overwrite the global one.
    QString text = QStringLiteral("The file could not be written: %1").arg(QString::fromLocal8Bit(std::strerror(errnoValue)));
    // For "/data/a.part" the message ends in "(in /data)".
    if (!path.isEmpty())
        text += QStringLiteral(" (in %1)").arg(QFileInfo(path).absolutePath());
    return makeError(TransferError::cannotWriteToFile, text);
}
