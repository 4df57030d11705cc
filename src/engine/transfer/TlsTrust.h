// Where a session finds the certificates it trusts.
#pragma once

#include "SessionConfiguration.h"

// Fills caFile and caPath from the environment as curl's tool does when the configuration
// names neither: CURL_CA_BUNDLE, else SSL_CERT_FILE and SSL_CERT_DIR.
void takeTrustFromEnvironment(SessionConfiguration &configuration);
