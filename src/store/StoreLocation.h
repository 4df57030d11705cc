// Where the download list lives and how its folder and file are made private.
#pragma once

#include <QString>

namespace StoreLocation {
// $XDG_DATA_HOME/Kestrify/downloads.sqlite (~/.local/share when XDG_DATA_HOME is unset).
QString defaultPath();
// Creates the folder (0700) and an empty file (0600) when missing and tightens both modes.
// Returns an error text, empty on success.
QString preparePrivateFile(const QString &path);
}  // namespace StoreLocation
