// The settings a transfer session is created with.
#pragma once

#include <QString>

struct SessionConfiguration {
    // Longest a transfer may go without a byte (headers included), in seconds, when shorter than
    // its request's own limit; 0: the request's alone. Past it the transfer fails as stalled. A
    // transfer that keeps receiving runs as long as it takes.
    double transferIdleTimeout = 60;
    int httpMaximumConnectionsPerHost = 64;
    // Lowest TLS version accepted, as its protocol number: 0x0303 is TLS 1.2, 0x0304 TLS 1.3.
    int tlsMinimumSupportedProtocolVersion = 0x0303;
    // Where partial bodies are written; empty: the engine's temporary directory.
    QString temporaryDirectory;
    int maximumRedirects = 20;  // hops a request may take, as browsers follow
    // How long the session waits with no transfer running before it gives back what the last ones
    // needed: the connections it keeps open for reuse, its body buffers, the allocator's free memory.
    double idleReleaseSeconds = 10;
    // Certificates trusted besides none: a bundle file and a hashed folder. Both empty: what
    // CURL_CA_BUNDLE, SSL_CERT_FILE and SSL_CERT_DIR name, as curl's tool reads them, else the
    // system store. Verification is never switched off.
    QString caFile;
    QString caPath;

    // The configuration the download engine uses.
    static SessionConfiguration defaults() { return {}; }
};
