/*
 * Sweeps the temporary folder by name pattern, then hands the given partial paths to
 * removePartialFiles, gathering what really went into one list.
 */
#include "OrphanFiles.h"

#include "PartialFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

QStringList removeOrphanFiles(const QString &temporaryDirectory, const QSet<QString> &ownedIds,
                              const QStringList &partialPaths)
{
    // Only upper-case hex matches, so `ownedIds` must hold ids in that form, without braces;
    // "<id>_0" and "<id>.part" both capture the bare id.
    static const QRegularExpression idNamed(
        QStringLiteral("^([0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12})[._]"));
    QStringList removed;
    const QDir folder(temporaryDirectory);
    const QStringList names = folder.entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
    for (const QString &name : names) {
        const auto match = idNamed.match(name);
        if (!match.hasMatch() || ownedIds.contains(match.captured(1)))
            continue;
        if (QFile::remove(folder.filePath(name)))
            removed.append(folder.filePath(name));
    }
    // By their exact names, and only files of ours: a link or another account's file stays.
    for (const QString &partial : partialPaths)
        removed += removePartialFiles(partial);
    return removed;
}
