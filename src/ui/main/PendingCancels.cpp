// Pause now, cancel later, unless undone.
#include "PendingCancels.h"

#include "engine/DownloadManager.h"

#include <QSet>

namespace {
// Every living instance, entered by its constructor and removed by its destructor, so that
// commitEverywhere can reach them all.
QSet<PendingCancels *> &instances()
{
    static QSet<PendingCancels *> all;
    return all;
}
}  // namespace

PendingCancels::PendingCancels(QObject *parent) : QObject(parent)
{
    m_timer.setSingleShot(true);
    m_timer.setInterval(kDefaultIntervalMs);
    connect(&m_timer, &QTimer::timeout, this, &PendingCancels::commit);
    instances().insert(this);
}

PendingCancels::~PendingCancels()
{
    instances().remove(this);
    // Cancels without emitting changed, unlike commit, because the object is already being
    // destroyed.
    cancelWaiting();
}

QObject *PendingCancels::manager() const { return m_manager.data(); }

// An object of another type casts to null and so clears the manager. The commit comes before the
// switch, so waiting downloads are cancelled by the manager that paused them.
void PendingCancels::setManager(QObject *manager)
{
    auto *next = qobject_cast<DownloadManager *>(manager);
    if (next == m_manager)
        return;
    commit();
    m_manager = next;
    emit managerChanged();
}

void PendingCancels::setInterval(int milliseconds)
{
    if (milliseconds == m_timer.interval())
        return;
    m_timer.setInterval(milliseconds);
    // An open offer starts over with the new length, counted from now.
    if (m_timer.isActive())
        m_timer.start();
    emit intervalChanged();
}

QList<Download *> PendingCancels::downloads() const
{
    QList<Download *> result;
    for (const Waiting &waiting : m_waiting)
        if (waiting.download)
            result.append(waiting.download.data());
    return result;
}

QString PendingCancels::message() const
{
    const QList<Download *> waiting = downloads();
    if (waiting.isEmpty())
        return {};
    if (waiting.size() == 1)
        return QStringLiteral("Cancelled %1").arg(waiting.first()->filename());
    return QStringLiteral("Cancelled %1 downloads").arg(waiting.size());
}

void PendingCancels::cancel(Download *download)
{
    if (!download || !m_manager || downloads().contains(download))
        return;
    // Has to be read before the pause, which would hide that the download was running; undo relies
    // on it.
    const bool running = download->status() == DownloadStatus::downloading;
    if (running)
        m_manager->pauseDownload(download);
    m_waiting.append({download, running});
    // A download that leaves the list meanwhile leaves the offer too.
    connect(download, &QObject::destroyed, this, &PendingCancels::changed);
    // Restarts the shared time: with 8 s, cancels at 0 s and 5 s both take effect at 13 s.
    m_timer.start();
    emit changed();
}

// A download that was already paused, queued or failed when cancelled only returns to the list; it
// is not resumed.
void PendingCancels::undo()
{
    const QList<Waiting> waiting = takeWaiting();
    for (const Waiting &entry : waiting)
        if (entry.download && entry.wasRunning && m_manager)
            m_manager->resumeDownload(entry.download);
    if (!waiting.isEmpty())
        emit changed();
}

void PendingCancels::commit()
{
    if (cancelWaiting())
        emit changed();
}

bool PendingCancels::cancelWaiting()
{
    // The list is emptied before the manager is called, so anything reading downloads() meanwhile
    // finds none waiting.
    const QList<Waiting> waiting = takeWaiting();
    for (const Waiting &entry : waiting)
        if (entry.download && m_manager)
            m_manager->cancelDownload(entry.download);
    return !waiting.isEmpty();
}

// Disconnecting matters after an undo: cancelling the same download again would otherwise add a
// second connection to changed.
QList<PendingCancels::Waiting> PendingCancels::takeWaiting()
{
    m_timer.stop();
    const QList<Waiting> waiting = std::exchange(m_waiting, {});
    for (const Waiting &entry : waiting)
        if (entry.download)
            disconnect(entry.download, nullptr, this, nullptr);
    return waiting;
}

void PendingCancels::commitEverywhere()
{
    // Looping over a copy keeps the iteration valid if a commit leads to an instance being
    // created.
    const QSet<PendingCancels *> all = instances();
    for (PendingCancels *pending : all)
        pending->commit();
}
