// One download's files in the session's temporary folder: bodies the transfer layer keeps
// there (resume data of a task without a partial path of its own) and files earlier versions
// left there; each name starts with the download's id.
#pragma once

#include <QString>

struct TemporaryNames {
    QString directory;
    QString idText;

    // Removes every file whose name starts with the id.
    void removeAll() const;
};
