// Whether an acceptable download request is taken or left to the browser, by the
// request's declared source and MIME type and the current BridgeSettings. Thread-safe:
// the settings are set on the main thread and read on the server thread.
#pragma once

#include "BridgeRequestParser.h"
#include "BridgeSettings.h"

#include <QMutex>
#include <QString>
#include <optional>

class HandOffPolicy {
public:
    // Reasons sent back in a decline answer.
    static constexpr char kBrowserIntegrationOff[] = "browser-integration-off";
    static constexpr char kWebPage[] = "web-page";

    void setSettings(const BridgeSettings &settings);
    BridgeSettings settings() const;

    // The reason to decline `request`, or nothing when it is taken.
    std::optional<QString> declineReason(const BridgeRequest &request) const;

    // text/html and application/xhtml+xml, in any case and with or without parameters.
    static bool isWebPageType(const QString &mimeType);

private:
    mutable QMutex m_lock;
    BridgeSettings m_settings;
};
