#include "TemporaryNames.h"

#include <QDir>
#include <QFile>

QString TemporaryNames::singlePartial() const { return directory + QLatin1Char('/') + idText + QStringLiteral(".part"); }

QString TemporaryNames::chunkFile(int index) const
{
    return directory + QLatin1Char('/') + idText + QStringLiteral("_chunk_") + QString::number(index);
}

QString TemporaryNames::chunkPartial(int index) const { return chunkFile(index) + QStringLiteral(".part"); }

QString TemporaryNames::staging() const
{
    // In the temporary folder, which is usually on the destination's filesystem: the final
    // rename is then instant, and a failed download leaves nothing beside the destination.
    return directory + QLatin1Char('/') + idText + QStringLiteral(".assembling");
}

void TemporaryNames::removeAll() const
{
    const QDir folder(directory);
    const QStringList names = folder.entryList({idText + QLatin1Char('*')}, QDir::Files | QDir::Hidden);
    for (const QString &name : names)
        QFile::remove(folder.filePath(name));
}
