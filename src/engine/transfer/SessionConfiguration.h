// The settings a transfer session is created with.
#pragma once

#include <QString>

struct SessionConfiguration {
    double timeoutIntervalForRequest = 300;    // seconds without data before a request fails
    double timeoutIntervalForResource = 7200;  // longest life of one transfer
    int httpMaximumConnectionsPerHost = 64;
    int requestCachePolicy = 4;                     // reload, ignoring any cached data
    int tlsMinimumSupportedProtocolVersion = 0x0303;  // TLS 1.2
    bool waitsForConnectivity = true;
    bool usesURLCache = false;
    bool httpShouldUsePipelining = false;
    bool allowsCellularAccess = true;
    bool discretionary = false;
    // Where partial bodies are written; empty: the engine's temporary directory.
    QString temporaryDirectory;
    int maximumRedirects = 16;

    // The configuration the download engine uses.
    static SessionConfiguration defaults() { return {}; }
};
