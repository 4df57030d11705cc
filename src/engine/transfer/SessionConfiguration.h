// The settings a transfer session is created with.
#pragma once

#include <QString>

struct SessionConfiguration {
    double timeoutIntervalForResource = 7200;  // longest life of one transfer, in seconds
    int httpMaximumConnectionsPerHost = 64;
    // Lowest TLS version accepted, as its protocol number: 0x0303 is TLS 1.2, 0x0304 TLS 1.3.
    int tlsMinimumSupportedProtocolVersion = 0x0303;
    // Where partial bodies are written; empty: the engine's temporary directory.
    QString temporaryDirectory;
    int maximumRedirects = 16;

    // The configuration the download engine uses.
    static SessionConfiguration defaults() { return {}; }
};
