/*
 * Numbers each rename per folder and lets one caller flush for all those numbered so far. If
 * renames 2 and 3 arrive during the flush for 1, one of them then flushes for both and the other
 * returns.
 */
#include "FolderFlush.h"

#include <unistd.h>

FolderFlushes::FolderFlushes(std::function<int(int fd)> flush) : m_flush(std::move(flush)) {}

FolderFlushes &FolderFlushes::shared()
{
    static FolderFlushes flushes(::fsync);
    return flushes;
}

void FolderFlushes::afterRename(const QString &folder, int fd)
{
    std::unique_lock lock(m_mutex);
    const quint64 rename = ++m_folders[folder].renamed;
    for (;;) {
        Folder &state = m_folders[folder];
        if (state.flushed >= rename)
            return;
        if (state.flushing) {
            m_ended.wait(lock);
            continue;
        }
        // Covers every rename told before it begins.
        state.flushing = true;
        const quint64 covered = state.renamed;
        lock.unlock();
        m_flush(fd);
        lock.lock();
        // Looked up again: while the lock was released, another folder's insertion may have moved
        // the entries.
        Folder &after = m_folders[folder];
        after.flushing = false;
        after.flushed = std::max(after.flushed, covered);
        m_ended.notify_all();
    }
}
