// Flushing a folder after a rename into it, shared by every rename into that folder: a flush that
// begins after a rename has ended covers it, so files moved into one folder side by side wait for
// one flush between them rather than one each.
//
// Threads: any; the callers of one folder wait for each other.
#pragma once

#include <QHash>
#include <QString>
#include <condition_variable>
#include <functional>
#include <mutex>

class FolderFlushes {
public:
    // `flush` flushes an open folder (fsync, unless a test counts the calls).
    explicit FolderFlushes(std::function<int(int fd)> flush);
    // The process's own, over fsync.
    static FolderFlushes &shared();

    // Returns once a flush of `folder` (open as `fd`) that began after the caller's rename into it
    // has ended.
    void afterRename(const QString &folder, int fd);

private:
    struct Folder {
        quint64 renamed = 0;  // renames told so far
        quint64 flushed = 0;  // renames a finished flush covers
        bool flushing = false;
    };
    const std::function<int(int)> m_flush;
    std::mutex m_mutex;
    std::condition_variable m_ended;
    QHash<QString, Folder> m_folders;  // guarded by m_mutex
};
