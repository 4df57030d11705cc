// The transfer layer's errors: libcurl's result codes, HTTP statuses and file errors as TransferError.
#pragma once

#include "TransferError.h"

#include <curl/curl.h>

TransferError makeError(int code, const QString &description);
// `detail` is the easy handle's error buffer; it adds to codes without a description of their
// own, and gives the reason of a TLS failure, which also names `host`.
TransferError errorFromCurl(CURLcode result, const char *detail, const QString &host = {});
TransferError httpError(int status);
// A body that could not be written to `path`; the message names the folder (the one that is full).
TransferError fileWriteError(int errnoValue, const QString &path = {});
