// What a download's file needs before its first byte: the folder made and writable, room for
// the file, and the partial file claimed (PartialFile.h). Touches only the filesystem, so it runs
// on any thread; a fresh start runs it on the engine's file queue.
#pragma once

#include "PartialFile.h"

#include <QString>
#include <optional>

struct PartialPreparation {
    QString destination;
    QString filename;  // as the messages name it
    QString partialPath;
    FileIdentity recorded;  // the partial file the job made before, when known
    qint64 size = 0;        // bytes the file will hold; 0: not known
    bool keepBytes = false;
    bool fullLength = false;
    // Finished bodies an earlier run's version named after the partial file go first.
    bool removeEarlierBodies = false;
};

struct PreparedPartial {
    std::optional<QString> folderProblem;  // the folder cannot be made or written to
    std::optional<QString> spaceShortage;  // the file does not fit
    std::optional<ClaimedPartial> claimed;  // none when a check above failed
};

PreparedPartial preparePartial(const PartialPreparation &preparation);
