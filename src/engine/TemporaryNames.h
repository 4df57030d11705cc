// Names of one download's files in the temporary folder; each starts with the download's id.
#pragma once

#include <QString>

struct TemporaryNames {
    QString directory;
    QString idText;

    QString singlePartial() const;  // "{id}.part"
    QString chunkFile(int index) const;  // "{id}_chunk_{index}"
    QString chunkPartial(int index) const;  // "{id}_chunk_{index}.part"
    // The result being assembled from chunks: "{id}.assembling".
    QString staging() const;
    // Removes every file whose name starts with the id.
    void removeAll() const;
};
