/*
 * Deletes files by the pattern idText plus '*'; idText must not be empty, or every file matches.
 */
#include "TemporaryNames.h"

#include <QDir>
#include <QFile>

void TemporaryNames::removeAll() const
{
    const QDir folder(directory);
    const QStringList names = folder.entryList({idText + QLatin1Char('*')}, QDir::Files | QDir::Hidden);
    for (const QString &name : names)
        QFile::remove(folder.filePath(name));
}
