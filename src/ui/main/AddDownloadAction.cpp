// Trim, parse, log, add through the manager, and report success or failure.
#include "AddDownloadAction.h"

#include "UrlInput.h"
#include "engine/DownloadManager.h"
#include "engine/Log.h"
#include "model/Checksum.h"
#include "model/ShownUrl.h"

namespace {
// Checks the typed address and checksum, hands them to the engine and turns its later answer into
// spinner, error and success state. The request id goes into m_pending, and finished() acts only
// on ids it finds there, while m_currentRequest marks the one start that may still touch the
// spinner and the error line. A start needs a manager set beforehand; without one it ends with an
// error and no request.
QString notAddedText() { return QStringLiteral("The download could not be added"); }
}  // namespace

AddDownloadAction::AddDownloadAction(QObject *parent) : QObject(parent) {}

void AddDownloadAction::setManager(DownloadManager *manager)
{
    if (manager == m_manager)
        return;
    m_manager = manager;
    emit managerChanged();
}

void AddDownloadAction::beginPresentation()
{
    // With the id back at 0, starts still in flight no longer match in finished(), but they stay
    // in m_pending, so their success is still emitted, with false.
    m_currentRequest = 0;
    setDownloading(false);
    clearError();
}

QString AddDownloadAction::checksumMessage(const QString &checksum) const
{
    const ChecksumParse parsed = parseChecksum(checksum);
    if (parsed.checksum)
        return parsed.checksum->algorithmName() + QStringLiteral(" is checked when the download is complete");
    return parsed.error;
}

// Goes by the error alone, so text that yields neither a checksum nor an error, as an empty field
// does, is accepted.
bool AddDownloadAction::checksumAccepted(const QString &checksum) const { return parseChecksum(checksum).error.isEmpty(); }

void AddDownloadAction::startDownload(const QString &text, const QString &checksum)
{
    const auto url = parseDownloadUrl(trimUrlText(text));
    if (!url) {
        setError(QStringLiteral("Invalid URL"));
        return;
    }
    const ChecksumParse sum = parseChecksum(checksum);
    if (!sum.error.isEmpty()) {
        setError(sum.error);
        return;
    }
    DownloadManager *engine = manager();
    if (!engine) {
        setError(QStringLiteral("Failed: ") + notAddedText());
        return;
    }
    Log::line(QStringLiteral("🎯 Starting download from AddDownloadSheet for: ") + shownUrl(*url));
    setDownloading(true);
    clearError();

    // Connects at the first start and again only when the engine has changed; connecting at each
    // start would run finished() several times for one answer.
    if (engine != m_connectedManager) {
        if (m_connectedManager)
            disconnect(m_connectedManager, nullptr, this, nullptr);
        connect(engine, &DownloadManager::addDownloadFinished, this, &AddDownloadAction::finished);
        m_connectedManager = engine;
    }
    m_currentRequest = engine->addDownloadRequest(*url, sum.checksum ? sum.checksum->text() : QString());
    // The id is known only once the call has returned, so finished() can recognise an answer only
    // if it arrives after this line.
    m_pending.insert(m_currentRequest);
}

void AddDownloadAction::finished(int requestId, Download *download)
{
    if (!m_pending.remove(requestId))
        return;
    const bool current = requestId == m_currentRequest;
    if (download) {
        Log::line(QStringLiteral("✅ Download task created successfully"));
        emit startSucceeded(current);
        if (current)
            setDownloading(false);
        return;
    }
    const QString description = notAddedText();
    Log::line(QStringLiteral("❌ Download failed with error: ") + description);
    // A failure of an earlier start is only logged, so it cannot put an error on the sheet as now
    // presented or stop its spinner.
    if (current) {
        setError(QStringLiteral("Failed: ") + description);
        setDownloading(false);
    }
}

void AddDownloadAction::setDownloading(bool value)
{
    if (value == m_isDownloading)
        return;
    m_isDownloading = value;
    emit isDownloadingChanged();
}

void AddDownloadAction::setError(const QString &message)
{
    if (m_hasErrorMessage && message == m_errorMessage)
        return;
    m_errorMessage = message;
    m_hasErrorMessage = true;
    emit errorMessageChanged();
}

void AddDownloadAction::clearError()
{
    if (!m_hasErrorMessage)
        return;
    m_errorMessage.clear();
    m_hasErrorMessage = false;
    emit errorMessageChanged();
}
