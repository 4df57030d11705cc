// New links for stopped downloads: Change Address, and a hand-over of the same file from the
// browser, which goes on in the download that holds its bytes instead of starting a second one.
#include "DownloadJob.h"
#include "DownloadManager.h"
#include "DownloadUrl.h"
#include "ExpiredLink.h"
#include "FileNaming.h"
#include "JobPersistence.h"
#include "LinkCheck.h"
#include "EngineEvents.h"
#include "ProxySettings.h"
#include "transfer/TransferSession.h"

namespace {
// The pending link checks below test this again when they end, because a download can be resumed
// while its check runs.
bool isStopped(const Download &record)
{
    return record.status() == DownloadStatus::paused || record.status() == DownloadStatus::failed;
}

// The link, cookies, headers and proxy describe the new request; size, validator, partial file and
// samples come from the stopped job, so the check measures the new link against the bytes already
// held. The job must have a record.
LinkCheckInput checkInputFor(const DownloadJob &job, const QUrl &url, const QString &cookies, const HeaderList &headers,
                             const QString &proxy, const DownloadEvents &events)
{
    const Download *record = job.record();
    LinkCheckInput input;
    input.url = url;
    input.cookies = cookies;
    input.headers = headers;
    input.proxy = proxy;
    input.size = record->filesize();
    input.sizeKnown = record->sizeKnown();
    input.validator = job.validator();
    input.partialPath = job.partialPath();
    input.partialIdentity = job.partialIdentity();
    input.samples = samplesOnDisk(*record);
    input.events = events;
    return input;
}

QString proxyOf(const EngineSettings &settings)
{
    const ProxyChoice choice = chooseProxy(settings.proxyEnabled, settings.proxyURL);
    return choice.error.isEmpty() ? choice.url : QString();
}
}  // namespace

// Refusals that need no request call done before this returns; otherwise the answer comes later
// through the callback of checkNewLink, so a caller must cope with both.
void DownloadManager::changeAddress(Download *download, const QUrl &url, const QString &cookies, const HeaderList &headers,
                                    std::function<void(bool, const QString &)> done)
{
    const auto job = jobOf(download);
    // The job lookup comes first: isStopped dereferences the download, so it must not be reached
    // for one that has no job.
    if (!job || !isStopped(*download) || job->awaitingProbe()) {
        done(false, QStringLiteral("Only a paused or failed download takes a new link"));
        return;
    }
    if (url == download->url()) {
        done(false, QStringLiteral("That is the download's own link"));
        return;
    }
    // Held weakly, so a check in flight does not keep a removed download alive.
    const std::weak_ptr<DownloadJob> weak = job;
    checkNewLink(*m_session, this, checkInputFor(*job, url, cookies, headers, proxyOf(settings()), {m_events, job->record()->id()}),
                 [this, weak, url, cookies, headers, done](LinkCheckResult result) {
                     const auto owner = weak.lock();
                     // A successful lock is not enough: something else may still hold a job that
                     // has left the manager, and a resumed one must not have its link swapped
                     // while it runs.
                     if (!owner || m_jobs.value(owner->record()->id()) != owner || !isStopped(*owner->record())) {
                         done(false, QStringLiteral("The download is no longer stopped"));
                         return;
                     }
                     // A refusal leaves the record as it was, with its old link and its stopped
                     // status.
                     if (!result.sameFile) {
                         m_events->report({.kind = EngineEvent::newLinkRefused, .download = owner->record()->id(),
                                           .name = owner->record()->filename(), .message = result.message});
                         done(false, result.message);
                         return;
                     }
                     continueWithNewLink(owner, url, cookies, headers, result.probe);
                     done(true, {});
                 });
}

void DownloadManager::changeAddressRequest(Download *download, const QString &text)
{
    const auto url = downloadUrl(text.trimmed());
    if (!url) {
        emit addressChangeFinished(download, false, QStringLiteral("Not an http or https link"));
        return;
    }
    // The Download may be deleted before the check ends; the guard is then null, and the signal
    // carries a null download that its receivers must accept.
    QPointer<Download> guard(download);
    // A typed link brings no cookies or headers, and on success these empty ones replace what the
    // job had.
    changeAddress(download, *url, {}, {}, [this, guard](bool changed, const QString &message) {
        emit addressChangeFinished(guard.data(), changed, message);
    });
}

// Picks by cheap comparisons only, and the first match in the list's order wins. The result is a
// candidate: its bytes are compared with the new link before it takes it over.
std::shared_ptr<DownloadJob> DownloadManager::continuationCandidate(const DownloadJob &added, const ProbeResult &probe) const
{
    if (!probe.sizeKnown || !probe.finalUrl.isValid())
        return nullptr;
    for (const auto &job : m_order) {
        // The added download is in the list too and must not match itself.
        const Download *record = job.get() == &added ? nullptr : job->record();
        if (!record || !isStopped(*record) || job->awaitingProbe() || record->downloadedBytes() <= 0)
            continue;
        if (!record->sizeKnown() || record->filesize() != probe.size)
            continue;
        // Validators rule a download out only when both are known and differ; if either is empty,
        // size and name decide.
        if (!job->validator().isEmpty() && !probe.validator.isEmpty() && job->validator() != probe.validator)
            continue;
        // The name on disk may differ from the one the link gives: a record named "a (1).zip"
        // whose link ends in "/a.zip" still matches a probe that says "a.zip".
        const bool sameName = record->filename() == probe.filename ||
                              sanitizedFilename(lastPathComponent(record->url())) == probe.filename ||
                              (record->finalURL().isValid() && sanitizedFilename(lastPathComponent(record->finalURL())) == probe.filename);
        if (sameName)
            return job;
    }
    return nullptr;
}

// Callers must have made sure that the job is stopped and that the link gives the same file, as
// nothing is tested here. The stopped transfers go before the link changes, and the change is
// recorded before the queue may start the job.
void DownloadManager::continueWithNewLink(const std::shared_ptr<DownloadJob> &job, const QUrl &url, const QString &cookies,
                                          const HeaderList &headers, const ProbeResult &probe)
{
    Download *record = job->record();
    m_events->report({.kind = EngineEvent::continuingWithNewLink, .download = record->id(), .name = record->filename()});
    job->dropStoppedTransfers();
    record->setUrl(url);
    record->setLinkRefused(false);
    // Headers that yield no valid page leave the stored one in place.
    if (const QUrl page = sourcePageOf(headers); page.isValid())
        record->setSourcePage(page);
    record->setFinalURL(probe.finalUrl);
    job->setResolvedUrl(probe.finalUrl);
    job->setCookiesAndHeaders(cookies, headers);
    // Bytes of no known version take the version the new link answers with.
    if (job->validator().isEmpty() && !probe.validator.isEmpty())
        job->setValidator(probe.validator);
    // Queued is what lets applyQueue consider the job, at once or when a place is free. It also
    // ends the stopped state, so another check still pending for this download is turned down.
    record->setStatus(DownloadStatus::queued);
    // The row takes the new link (and its cookies, headers and version) and the queued status.
    recordChange(*job, JobChange::naming);
    applyQueue();
}

// The callback gets the record that goes on: the added one, the stopped one that took its link, or
// null if the added one was removed during the check.
void DownloadManager::continueOrStartAdded(const std::shared_ptr<DownloadJob> &added, const ProbeResult &probe,
                                           const std::optional<NameFreeOnDisk> &named, std::function<void(Download *)> done)
{
    const auto candidate = continuationCandidate(*added, probe);
    if (!candidate) {
        applyProbe(*added, probe, settings(), named);
        applyQueueAfterProbe(*added);
        if (done)
            done(added->record());
        return;
    }
    const std::weak_ptr<DownloadJob> weakAdded = added;
    const std::weak_ptr<DownloadJob> weakCandidate = candidate;
    // The added download supplies the link and the candidate the bytes to compare; events go under
    // the candidate's id.
    const LinkCheckInput input =
        checkInputFor(*candidate, added->record()->url(), added->cookies(), added->headers(), proxyOf(settings()),
                      {m_events, candidate->record()->id()});
    // The probe already answered is handed on, whereas changeAddress has none to give.
    compareWithNewLink(*m_session, this, input, probe, [this, weakAdded, weakCandidate, probe, done](LinkCheckResult result) {
        const auto owner = weakAdded.lock();
        if (!owner || m_jobs.value(owner->record()->id()) != owner) {
            if (done)
                done(nullptr);
            return;
        }
        const auto stopped = weakCandidate.lock();
        // A candidate resumed or removed meanwhile is passed over even if the file is the same,
        // and the added download then goes on by itself.
        if (result.sameFile && stopped && m_jobs.value(stopped->record()->id()) == stopped && isStopped(*stopped->record())) {
            // This reads the link, cookies and headers from the added job, so it has to come
            // before that job's removal.
            continueWithNewLink(stopped, owner->record()->url(), owner->cookies(), owner->headers(), result.probe);
            // The hand-over was kept as a download of its own until now; it goes, its file never made.
            removeJob(owner->record(), false);
            if (done)
                done(stopped->record());
            return;
        }
        // Named after the link check: the lookup is older than what this turn knows.
        applyProbe(*owner, probe, settings());
        applyQueueAfterProbe(*owner);
        if (done)
            done(owner->record());
    });
}
