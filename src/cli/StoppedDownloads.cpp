#include "StoppedDownloads.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

QString StoppedDownloads::storePath()
{
    QString base = qEnvironmentVariable("XDG_DATA_HOME");
    if (base.isEmpty() || !QDir::isAbsolutePath(base))
        base = QDir::homePath() + QStringLiteral("/.local/share");
    return base + QStringLiteral("/Kestrify/kestrify-get.sqlite");
}

bool StoppedDownloads::matches(const StoredDownload &kept, const QList<QUrl> &urls, const QString &folder)
{
    if (kept.status == DownloadStatus::completed)
        return false;
    if (QDir::cleanPath(QFileInfo(kept.destination).absolutePath()) != QDir::cleanPath(folder))
        return false;
    const QString url = kept.url.toString(QUrl::FullyEncoded);
    for (const QUrl &asked : urls)
        if (asked.toString(QUrl::FullyEncoded) == url)
            return true;
    return false;
}
