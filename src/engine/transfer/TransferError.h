// Why a transfer did not succeed: a numeric code and a readable description.
#pragma once

#include <QByteArray>
#include <QString>

struct TransferError {
    enum Code : int {
        cancelled = -999,
        unknown = -1,
        timedOut = -1001,
        unsupportedURL = -1002,
        cannotFindHost = -1003,
        cannotConnectToHost = -1004,
        networkConnectionLost = -1005,
        tooManyRedirects = -1007,
        badServerResponse = -1011,
        rangeIgnored = -1015,  // a range answered by a whole body, a 416 or a wrong Content-Range
        resourceChanged = -1016,  // the answer is of another version than the bytes kept
        stalled = -1017,          // nothing came for the idle limit after the connection was made
        secureConnectionFailed = -1200,
        cannotWriteToFile = -3000,
    };

    int code = unknown;
    QString localizedDescription;
    int httpStatus = 0;      // for badServerResponse: the status that was answered
    int retryAfterSeconds = -1;  // the answer's Retry-After, when it sent one
    QByteArray resumeData;   // a failed or cancelled transfer that can go on carries this

    bool isCancellation() const { return code == cancelled; }
};

// What an answer with a refusing HTTP status says: "HTTP error 404"; a 401 or a 407 says that
// the credentials were refused ("The server refused the user name or password (HTTP 401)").
QString httpErrorDescription(int status);
