// The two user choices the bridge follows, handed in by the application (both on by default).
#pragma once

struct BridgeSettings {
    // Off: downloads the browser started are left to the browser.
    bool interceptBrowser = true;
    // On: web pages the browser started are left to the browser.
    bool skipWebPages = true;

    bool operator==(const BridgeSettings &) const = default;
};
