#include "TransferErrorMapping.h"

#include <cstring>

TransferError makeError(int code, const QString &description)
{
    TransferError error;
    error.code = code;
    error.localizedDescription = description;
    return error;
}

TransferError errorFromCurl(CURLcode result, const char *detail)
{
    switch (result) {
    case CURLE_OPERATION_TIMEDOUT:
        return makeError(TransferError::timedOut, QStringLiteral("The request timed out."));
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
        return makeError(TransferError::cannotFindHost,
                         QStringLiteral("A server with the specified hostname could not be found."));
    case CURLE_COULDNT_CONNECT:
        return makeError(TransferError::cannotConnectToHost, QStringLiteral("Could not connect to the server."));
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
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
        return makeError(TransferError::secureConnectionFailed,
                         QStringLiteral("An SSL error has occurred and a secure connection to the server cannot be made."));
    default: {
        QString text = QString::fromUtf8(curl_easy_strerror(result));
        if (detail && *detail)
            text += QStringLiteral(": ") + QString::fromUtf8(detail);
        return makeError(TransferError::unknown, text);
    }
    }
}

TransferError httpError(int status)
{
    TransferError error = makeError(TransferError::badServerResponse, QStringLiteral("HTTP error %1").arg(status));
    error.httpStatus = status;
    return error;
}

TransferError fileWriteError(int errnoValue)
{
    return makeError(TransferError::cannotWriteToFile,
                     QStringLiteral("The file could not be written: %1").arg(QString::fromLocal8Bit(std::strerror(errnoValue))));
}
