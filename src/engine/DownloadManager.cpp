// The manager's state: creation, the registry and tables, and what the other parts share.
#include "DownloadManager.h"

#include "FileOperations.h"
#include "Log.h"
#include "TaskTag.h"
#include "transfer/TransferSession.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QThread>

DownloadManager &DownloadManager::shared()
{
    static DownloadManager *instance = new DownloadManager(SessionConfiguration::defaults(), QCoreApplication::instance());
    return *instance;
}

DownloadManager::DownloadManager(const SessionConfiguration &configuration, QObject *parent) : QObject(parent)
{
    m_session = std::make_unique<TransferSession>(configuration, this);
    QDir().mkpath(m_session->temporaryDirectory());
    startSpeedMonitoring();
}

DownloadManager::~DownloadManager()
{
    // Stops every transfer and event before the tables go.
    m_session.reset();
}

QString DownloadManager::temporaryDirectory() const { return m_session->temporaryDirectory(); }

QString DownloadManager::chunkFilePath(const Download *download, int index) const
{
    return temporaryDirectory() + QLatin1Char('/') + download->idText() + QStringLiteral("_chunk_") + QString::number(index);
}

QString DownloadManager::singlePartialPath(const Download *download) const
{
    return temporaryDirectory() + QLatin1Char('/') + download->idText() + QStringLiteral(".part");
}

QMap<QUuid, Download *> DownloadManager::activeDownloads() const
{
    QMutexLocker lock(&m_lock);
    QMap<QUuid, Download *> result;
    for (auto it = m_activeDownloads.cbegin(); it != m_activeDownloads.cend(); ++it)
        result.insert(it.key(), it.value().get());
    return result;
}

QList<Download *> DownloadManager::downloads() const
{
    QMutexLocker lock(&m_lock);
    QList<Download *> result;
    result.reserve(m_order.size());
    for (const auto &download : m_order)
        result.append(download.get());
    return result;
}

Download *DownloadManager::download(const QUuid &id) const { return registeredDownload(id).get(); }

std::shared_ptr<Download> DownloadManager::registeredDownload(const QUuid &id) const
{
    QMutexLocker lock(&m_lock);
    return m_activeDownloads.value(id);
}

bool DownloadManager::hasDownloadTask(const QUuid &id) const
{
    QMutexLocker lock(&m_lock);
    return m_downloadTasks.contains(id);
}

int DownloadManager::chunkTaskCount(const QUuid &id) const
{
    QMutexLocker lock(&m_lock);
    auto found = m_chunkTasks.constFind(id);
    return found == m_chunkTasks.cend() ? -1 : int(found->size());
}

bool DownloadManager::hasCookies(const QUuid &id) const
{
    QMutexLocker lock(&m_lock);
    return m_downloadCookies.contains(id);
}

bool DownloadManager::hasHeaders(const QUuid &id) const
{
    QMutexLocker lock(&m_lock);
    return m_downloadHeaders.contains(id);
}

bool DownloadManager::hasResumeData(const QUuid &id) const
{
    QMutexLocker lock(&m_lock);
    return m_downloadResumeData.contains(id);
}

bool DownloadManager::isCurrentTask(const QUuid &id, const std::optional<qint64> &chunkIndex, const TransferTask &task) const
{
    QMutexLocker lock(&m_lock);
    if (chunkIndex) {
        auto entry = m_chunkTasks.constFind(id);
        if (entry == m_chunkTasks.cend() || *chunkIndex < 0 || *chunkIndex > INT_MAX)
            return false;
        return entry->value(int(*chunkIndex)).get() == &task;
    }
    return m_downloadTasks.value(id).get() == &task;
}

void DownloadManager::addCookiesAndHeaders(const QUuid &id, TransferRequest &request) const
{
    QMutexLocker lock(&m_lock);
    if (auto cookie = m_downloadCookies.constFind(id); cookie != m_downloadCookies.cend())
        request.setHeader(QStringLiteral("Cookie"), *cookie);
    if (auto headers = m_downloadHeaders.constFind(id); headers != m_downloadHeaders.cend())
        for (const auto &[name, value] : *headers)
            request.setHeader(name, value);
}

void DownloadManager::runOnMainThread(std::function<void()> work)
{
    if (QThread::currentThread() == thread())
        work();
    else
        QMetaObject::invokeMethod(this, std::move(work), Qt::QueuedConnection);
}

void DownloadManager::failDownload(Download *download, const QString &message)
{
    // The message first: whoever sees the failed state also finds why.
    download->setErrorMessage(message);
    download->setStatus(DownloadStatus::failed);
    runOnMainThread([this, id = download->id()] {
        if (auto record = registeredDownload(id))
            emit downloadFinished(record.get());
    });
}

void DownloadManager::stopChunkTasks(const QUuid &id, bool discardPartialFiles)
{
    QMap<int, std::shared_ptr<TransferTask>> tasks;
    {
        QMutexLocker lock(&m_lock);
        tasks = m_chunkTasks.take(id);
    }
    for (const auto &task : tasks)
        task->cancel(!discardPartialFiles);
}

void DownloadManager::removeTemporaryFiles(const Download *download) const
{
    // Chunk files, and the partial bodies of every task this download had.
    const QDir directory(temporaryDirectory());
    const QStringList names = directory.entryList({download->idText() + QLatin1Char('*')}, QDir::Files | QDir::Hidden);
    for (const QString &name : names)
        QFile::remove(directory.filePath(name));
}

void DownloadManager::finishCompletion(Download *download, const QString &placedPath, bool segmented)
{
    download->setStatus(DownloadStatus::completed);
    download->setCompletedAt(QDateTime::currentDateTime());
    const qint64 length = fileSizeAt(placedPath);
    if (length >= 0 && length != download->filesize())
        download->setFilesize(length);
    if (download->filesize() != download->downloadedBytes())
        download->setDownloadedBytes(download->filesize());
    Log::line(QStringLiteral("✅ Download completed: %1").arg(download->filename()));
    {
        QMutexLocker lock(&m_lock);
        const QUuid id = download->id();
        m_downloadCookies.remove(id);
        m_downloadHeaders.remove(id);
        m_downloadResumeData.remove(id);
        m_chunkValidators.remove(id);
        if (segmented)
            m_chunkTasks.remove(id);
        else
            m_downloadTasks.remove(id);
    }
    runOnMainThread([this, id = download->id()] {
        if (auto record = registeredDownload(id))
            emit downloadFinished(record.get());
    });
}
