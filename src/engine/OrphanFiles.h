// Files of the app's own naming that no kept download owns, left by a run that ended early.
#pragma once

#include <QSet>
#include <QString>
#include <QStringList>

// Removes, in the temporary folder, files named after a download id (the id, then '.' or '_')
// whose id is not in `ownedIds`; and each of `partialPaths` with the bodies named after it, by
// their exact names and only where they are our own regular files. Any other file is left
// alone. Returns the paths removed.
QStringList removeOrphanFiles(const QString &temporaryDirectory, const QSet<QString> &ownedIds,
                              const QStringList &partialPaths);
