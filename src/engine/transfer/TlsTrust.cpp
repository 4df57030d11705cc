/*
 * Gives a session its certificate locations from the environment, unless the configuration already
 * names either one.
 */
#include "TlsTrust.h"

#include <QtGlobal>

void takeTrustFromEnvironment(SessionConfiguration &configuration)
{
    if (!configuration.caFile.isEmpty() || !configuration.caPath.isEmpty())
        return;
    const QString bundle = qEnvironmentVariable("CURL_CA_BUNDLE");
    if (!bundle.isEmpty()) {
        configuration.caFile = bundle;
        return;
    }
    // Unset variables read as empty, so both fields can stay empty.
    configuration.caFile = qEnvironmentVariable("SSL_CERT_FILE");
    configuration.caPath = qEnvironmentVariable("SSL_CERT_DIR");
}
