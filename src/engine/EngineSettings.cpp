/*
 * Supplies the one default that must be asked of the system, the download folder; the other fields
 * keep their member initialisers.
 */
#include "EngineSettings.h"

#include <QDir>
#include <QStandardPaths>

EngineSettings EngineSettings::defaults()
{
    EngineSettings settings;
    settings.downloadFolder = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    // Qt returns an empty string when it cannot determine the location.
    if (settings.downloadFolder.isEmpty())
        settings.downloadFolder = QDir::homePath() + QStringLiteral("/Downloads");
    return settings;
}
