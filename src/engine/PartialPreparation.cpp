/*
 * Runs the steps before a transfer in order, stopping at the first problem: old bodies out, folder
 * ready, space checked, file claimed.
 */
#include "PartialPreparation.h"

#include "DownloadFolder.h"

#include <QFileInfo>

#include <algorithm>

PreparedPartial preparePartial(const PartialPreparation &preparation)
{
    PreparedPartial prepared;
    // Goes before the space check, so that bytes freed here are not counted as already held.
    if (preparation.removeEarlierBodies)
        removePartialFiles(preparation.partialPath, preparation.recorded);
    const QString folder = QFileInfo(preparation.destination).absolutePath();
    prepared.folderProblem = prepareDownloadFolder(folder);
    if (prepared.folderProblem)
        return prepared;
    // A file of 1000000 bytes with 400000 allocated needs 600000 more; an unknown size of 0 needs
    // none.
    const qint64 needed = std::max<qint64>(0, preparation.size - allocatedBytes(preparation.partialPath));
    prepared.spaceShortage = spaceShortage(folder, preparation.filename, needed);
    if (prepared.spaceShortage)
        return prepared;
    prepared.claimed = claimPartialFile(preparation.destination, preparation.partialPath, preparation.recorded,
                                        preparation.keepBytes, preparation.size, preparation.fullLength);
    return prepared;
}
