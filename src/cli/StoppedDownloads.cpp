/*
 * Decides which kept downloads a new command may pick up, and where they are stored. Both tests
 * first require an unfinished download into the same folder. matches() then compares URLs, while
 * sameNameElsewhere() compares file names and turns down what matches() accepts, so one kept
 * download never passes both.
 */
#include "StoppedDownloads.h"

#include "engine/FileNaming.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

QString StoppedDownloads::storePath()
{
    QString base = qEnvironmentVariable("XDG_DATA_HOME");
    // A relative XDG_DATA_HOME is ignored like an empty one.
    if (base.isEmpty() || !QDir::isAbsolutePath(base))
        base = QDir::homePath() + QStringLiteral("/.local/share");
    return base + QStringLiteral("/Kestrify/kestrify-get.sqlite");
}

namespace {
bool unfinishedIn(const StoredDownload &kept, const QString &folder)
{
    // Cleaned on both sides, so "/a/b/" and "/a/b" count as one folder.
    return kept.status != DownloadStatus::completed &&
           QDir::cleanPath(QFileInfo(kept.destination).absolutePath()) == QDir::cleanPath(folder);
}
}  // namespace

bool StoppedDownloads::sameNameElsewhere(const StoredDownload &kept, const QList<QUrl> &urls, const QString &folder)
{
    if (!unfinishedIn(kept, folder) || matches(kept, urls, folder))
        return false;
    const QString name = QFileInfo(kept.destination).fileName();
    for (const QUrl &asked : urls)
        if (sanitizedFilename(lastPathComponent(asked)) == name)
            return true;
    return false;
}

bool StoppedDownloads::matches(const StoredDownload &kept, const QList<QUrl> &urls, const QString &folder)
{
    if (!unfinishedIn(kept, folder))
        return false;
    const QString url = kept.url.toString(QUrl::FullyEncoded);
    for (const QUrl &asked : urls)
        if (asked.toString(QUrl::FullyEncoded) == url)
            return true;
    return false;
}
