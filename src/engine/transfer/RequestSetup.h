// Request set-up: what the easy handle is told for one request.
#pragma once

// libcurl's CURLOPT_SSLVERSION for the lowest TLS version allowed, given as its protocol
// number (0x0301 TLS 1.0 ... 0x0304 TLS 1.3); lower numbers allow any TLS, higher ones TLS 1.3.
long curlMinimumTlsVersion(int tlsProtocolVersion);
