// The XDG autostart entry that starts Kestrify in the tray when the user logs in:
// $XDG_CONFIG_HOME/autostart/kestrify.desktop.
#pragma once

#include <QByteArray>
#include <QString>

namespace AutostartEntry {
// Where the entry lives (the XDG config folder's autostart/ folder).
QString path();
// The desktop entry that runs `executable`.
QByteArray contents(const QString &executable);
// The Exec value for `executable`: quoted and escaped as desktop entries require.
QString execValue(const QString &executable);
// Makes the entry exist exactly when `enabled`, running `executable`; false when the
// folder or the file could not be written or removed.
bool apply(bool enabled, const QString &executable);
}  // namespace AutostartEntry
