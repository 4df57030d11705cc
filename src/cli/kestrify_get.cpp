// kestrify-get: the download engine without a window.
//   kestrify-get URL... [--dir DIR] [--connections N] [--fresh] [--limit-rate RATE] [--proxy URL]
//                [--checksum ALG=HEX] [--events FILE] [--verbose | -q]
// Ctrl-C or SIGTERM keeps what is in; the same command again goes on from there.
#include "CliOptions.h"
#include "ConsoleScreen.h"
#include "EventsFile.h"
#include "ProgressLine.h"
#include "StoppedDownloads.h"
#include "engine/DownloadManager.h"
#include "engine/PartialFile.h"
#include "model/ShownUrl.h"
#include "engine/StoredForm.h"
#include "settings/AppSettings.h"
#include "store/DownloadStore.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QSocketNotifier>
#include <QSet>
#include <QTimer>
#include <utility>

#include <csignal>
#include <cstdio>
#include <optional>
#include <unistd.h>

namespace {
// Read end and write end of the pipe that carries a signal into the event loop: onSignal() writes
// a byte, the socket notifier in main() reads it.
int signalPipe[2] = {-1, -1};

// A signal handler may only call async-signal-safe functions, so it does no more than a write();
// the real work happens later in finishIfDone().
void onSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] ssize_t ignored = ::write(signalPipe[1], &byte, 1);
}

struct Tracked {
    Download *download = nullptr;
    qint64 bytesAtFollow = 0;  // what an earlier run left of it
    QElapsedTimer followed;    // this run's time with it
    QString finalLine;  // set once the download has finished
};

// Counts the chunks still to be completed: 8 chunks of which 3 are complete give 5. A running
// download without chunks counts as one connection.
int activeConnections(const Download *download)
{
    if (download->status() != DownloadStatus::downloading)
        return 0;
    const QList<DownloadChunk> chunks = download->chunks();
    if (chunks.isEmpty())
        return 1;
    return int(std::count_if(chunks.begin(), chunks.end(), [](const DownloadChunk &chunk) { return !chunk.isComplete; }));
}

// A finished entry answers from its final line alone and doesn't read the download, which may be
// gone from the manager by then.
QString liveLine(const Tracked &entry)
{
    const Download *download = entry.download;
    if (!entry.finalLine.isEmpty())
        return entry.finalLine;
    ProgressFigures figures;
    figures.name = download->filename();
    figures.downloaded = download->downloadedBytes();
    figures.total = download->sizeKnown() ? download->filesize() : -1;
    figures.bytesPerSecond = download->speed();
    figures.secondsLeft = download->secondsLeft();
    figures.connections = activeConnections(download);
    figures.stalled = download->stalled();
    QString line = progressLine(figures);
    // During the check of the file, the transfer figures give way to the check's own percentage.
    if (download->verifying())
        line = QStringLiteral("%1  Verifying… %2%").arg(download->filename()).arg(qRound(100 * download->verifyProgress()));
    else if (download->status() == DownloadStatus::paused)
        line += QStringLiteral("  paused");
    return line;
}

// The summary counts this run alone: what an earlier run left was not fetched in its time.
QString finishedLine(const Tracked &entry)
{
    const Download *download = entry.download;
    switch (download->status()) {
    case DownloadStatus::completed: {
        // With 30 MB of a 100 MB file left by an earlier run, the rate counts 70 MB. The maximum
        // keeps the difference from going negative, which completedLine() would take for the whole
        // file.
        const QString line = completedLine(download->filename(), download->filesize(), double(entry.followed.elapsed()) / 1000.0,
                                           std::max<qint64>(0, download->filesize() - entry.bytesAtFollow));
        return download->verifiedChecksum().isEmpty()
                   ? line
                   : QStringLiteral("%1, %2 verified").arg(line, download->verifiedChecksum());
    }
    case DownloadStatus::failed:
        return failedLine(download->filename(), download->errorMessage().value_or(QStringLiteral("failed")));
    // An empty line means the download hasn't ended; settle() relies on this to look at it again.
    default:
        return {};
    }
}
}  // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Kestrify"));
    QCoreApplication::setOrganizationName(QStringLiteral("Kestrify"));

    const CliParse parse = parseCliArguments(app.arguments().mid(1));
    if (!parse.ok) {
        if (!parse.error.isEmpty())
            std::fprintf(stderr, "kestrify-get: %s\n", qPrintable(parse.error));
        else
            std::fprintf(stderr, "%s\n", qPrintable(cliUsage()));
        return 2;
    }
    const CliOptions &options = parse.options;

    // The flags, else the user's preferences.
    const AppSettings &preferences = AppSettings::shared();
    EngineSettings settings;
    settings.downloadFolder = options.folder.isEmpty() ? preferences.downloadFolder().toLocalFile() : QDir(options.folder).absolutePath();
    settings.maxConnections = options.connections > 0 ? options.connections : preferences.maxConnections();
    settings.maxActiveDownloads = options.activeDownloads;
    settings.speedLimitBytesPerSecond = options.limitRate;
    // Without --proxy, the standard proxy variables decide, as for curl.
    settings.proxyEnabled = options.proxy.has_value();
    settings.proxyURL = options.proxy.value_or(QString());
    settings.autoRetryFailed = preferences.autoRetryFailed();
    settings.useServerTime = preferences.useServerTime();
    QDir().mkpath(settings.downloadFolder);

    std::optional<EventsFile> eventsFile;
    if (!options.eventsPath.isEmpty()) {
        eventsFile.emplace(options.eventsPath);
        if (!eventsFile->isOpen()) {
            std::fprintf(stderr, "kestrify-get: cannot write %s: %s\n", qPrintable(options.eventsPath), qPrintable(eventsFile->error()));
            return 2;
        }
    }
    ConsoleScreen screen(ConsoleScreen::choose(options, ::isatty(STDOUT_FILENO), ::isatty(STDERR_FILENO)));
    DownloadManager &manager = DownloadManager::shared();
    // The settings are copied into the lambda, so changes to `settings` after this line don't
    // reach the manager.
    manager.setSettingsSource([settings] { return settings; });
    // Connected before the store opens and downloads are added, so their events are written too.
    if (eventsFile)
        eventsFile->follow(manager.events());
    QList<Tracked> tracked;
    int pendingAdds = 0;
    int notStarted = 0;  // added, but not kept and so never started
    bool interrupted = false;
    // Set once the exit code is given, so later checks don't repeat messages or discard anything
    // twice.
    bool exiting = false;

    auto redraw = [&] {
        if (!screen.choice().live)
            return;
        QStringList lines;
        for (const Tracked &entry : tracked)
            lines.append(liveLine(entry));
        screen.draw(lines);
    };
    // A finished download shows its summary from then on; off a terminal it is printed once.
    auto settle = [&] {
        for (Tracked &entry : tracked) {
            if (!entry.finalLine.isEmpty())
                continue;
            entry.finalLine = finishedLine(entry);
            if (entry.finalLine.isEmpty())
                continue;
            // Completions only: finishIfDone() reports failures, with the URL and the reason.
            if (!screen.choice().live && screen.choice().summaries &&
                entry.download->status() == DownloadStatus::completed)
                screen.message(entry.finalLine);
        }
        redraw();
    };

    // Ends the run when there is nothing more to wait for: the adds are answered and each download
    // has completed or failed. After a signal it ends at once, whatever state the downloads are
    // in. Failed downloads are discarded, others that didn't complete keep their bytes, and the
    // event loop gets its exit code.
    auto finishIfDone = [&] {
        if (exiting)
            return;
        settle();
        // Adds under way have no entry in `tracked` yet, so the loop below couldn't see them.
        if (pendingAdds > 0 && !interrupted)
            return;
        for (const Tracked &entry : tracked) {
            const DownloadStatus status = entry.download->status();
            if (!interrupted && status != DownloadStatus::completed && status != DownloadStatus::failed)
                return;
        }
        int failures = 0;
        for (Tracked &entry : tracked) {
            Download *download = entry.download;
            const DownloadStatus status = download->status();
            if (status == DownloadStatus::completed)
                continue;
            // Interrupted downloads count here as well, not just those with status failed.
            ++failures;
            const QString why = download->errorMessage().value_or(interrupted ? QStringLiteral("interrupted")
                                                                              : QStringLiteral("not finished"));
            // Must be set before discardDownload(): the last redraw() then uses this text and
            // leaves the download alone.
            if (entry.finalLine.isEmpty())
                entry.finalLine = interrupted ? interruptedLine(download->filename(), download->downloadedBytes())
                                              : failedLine(download->filename(), why);
            // The live block already shows it.
            if (!screen.choice().live)
                screen.message(QStringLiteral("kestrify-get: %1 failed: %2").arg(shownUrl(download->url()), why));
            // A failed download leaves nothing; a stopped one keeps its bytes for the next run.
            if (status == DownloadStatus::failed) {
                manager.discardDownload(download);
            } else {
                screen.message(QStringLiteral("kestrify-get: stopped %1 at %2 bytes; run the same command again to continue")
                                   .arg(download->filename())
                                   .arg(download->downloadedBytes()));
            }
        }
        // A finished download leaves no state behind (one statement for all of them).
        manager.clearCompleted();
        redraw();
        exiting = true;
        // 0 only when nothing failed, was interrupted or is still pending; one download that
        // couldn't be recorded is enough for 1.
        QCoreApplication::exit(failures == 0 && notStarted == 0 && !interrupted && pendingAdds == 0 ? 0 : 1);
    };

    // Many status changes in one turn of the event loop are looked at once.
    bool finishCheckPosted = false;
    auto postFinishCheck = [&] {
        if (std::exchange(finishCheckPosted, true))
            return;
        // Deferred to the event loop, so a download isn't discarded while it is still emitting its
        // statusChanged signal.
        QTimer::singleShot(0, &app, [&] {
            finishCheckPosted = false;
            finishIfDone();
        });
    };

    QSet<QUuid> waitingForLink;  // kept under another URL: a URL of this command may continue them
    auto follow = [&](Download *download) {
        // Bytes already in are noted now and the clock starts with them, so finishedLine() can
        // tell this run's share.
        Tracked entry{download, download->downloadedBytes(), {}, {}};
        entry.followed.start();
        tracked.append(entry);
        QObject::connect(download, &Download::statusChanged, &app, postFinishCheck);
        // The download may have ended before the connection was made, and then no signal would
        // come.
        postFinishCheck();
    };
    auto addTheRest = [&] {
        QList<QUrl> toAdd = options.urls;
        // A URL whose kept download goes on isn't added again: of A, B and C with A followed, B
        // and C remain. Downloads held for a new link aren't in `tracked`, so the URL that may
        // continue them stays in the list.
        for (const Tracked &entry : tracked)
            toAdd.removeOne(entry.download->url());
        // Replaces the placeholder 1, and is set before the loop so that a callback run at once
        // would find the full count.
        pendingAdds = int(toAdd.size());
        for (const QUrl &url : toAdd) {
            manager.addDownload(
                url, QString(), {}, [&, url](Download *download) {
                --pendingAdds;
                // The manager answered with a held download instead of a new one; remove() is true
                // just for those and ends the waiting.
                if (download && waitingForLink.remove(download->id())) {
                    if (screen.choice().summaries || screen.choice().live)
                        screen.message(QStringLiteral("kestrify-get: continuing %1 from %2 bytes with a new link")
                                           .arg(download->filename())
                                           .arg(download->downloadedBytes()));
                    follow(download);
                    return;
                }
                if (download) {
                    follow(download);
                    return;
                }
                // Not kept (its list could not be written): it never started.
                ++notStarted;
                screen.message(QStringLiteral("kestrify-get: %1 failed: it could not be recorded").arg(url.toString()));
                postFinishCheck();
            }, {}, options.checksum);
        }
        postFinishCheck();
    };

    // Downloads this command stopped before go on; --fresh removes them and starts over.
    QDir().mkpath(QFileInfo(StoppedDownloads::storePath()).absolutePath());
    DownloadStore store(StoppedDownloads::storePath());
    QList<StoredDownload> startingOver;
    // Without it an early check would find no entries and nothing pending, and end the run with 0.
    pendingAdds = 1;  // until the kept list is read
    // The second callback chooses which kept downloads are taken over, filling `waitingForLink`
    // and `startingOver` on the way; the first one then acts on both and adds the remaining URLs,
    // so it relies on the choosing being done.
    manager.useStore(
        &store,
        [&](const StoreOpening &opening) {
            // A store that failed to open is reported but doesn't end the run: the URLs are still
            // added below.
            if (!opening.ok)
                screen.message(QStringLiteral("kestrify-get: %1").arg(opening.error));
            for (const StoredDownload &kept : std::as_const(startingOver)) {
                store.remove(kept.id);
                removePartialFiles(storedPartialPath(kept), storedPartialIdentity(kept));
            }
            for (Download *download : manager.downloads()) {
                // Held back for a new link: followed once one continues it.
                if (waitingForLink.contains(download->id()))
                    continue;
                // The sum given this time is the one the file is checked against.
                if (options.checksum) {
                    download->setExpectedChecksum(options.checksum->text());
                    download->setChecksumStatedFor(std::nullopt);
                }
                if (download->status() == DownloadStatus::paused)
                    manager.resumeDownload(download);
                if (screen.choice().summaries || screen.choice().live)
                    screen.message(QStringLiteral("kestrify-get: continuing %1 from %2 bytes")
                                       .arg(download->filename())
                                       .arg(download->downloadedBytes()));
                follow(download);
            }
            addTheRest();
        },
        [&](const StoredDownload &kept) {
            // This test excludes whatever matches() would accept, so their order doesn't matter.
            // With --fresh such a download is neither held nor removed: it falls through to
            // matches(), which turns it down, and it never reaches `startingOver`.
            if (StoppedDownloads::sameNameElsewhere(kept, options.urls, settings.downloadFolder) && !options.fresh) {
                waitingForLink.insert(kept.id);
                return true;
            }
            if (!StoppedDownloads::matches(kept, options.urls, settings.downloadFolder))
                return false;
            // Turned down here so that the manager doesn't take it up; its record and partial
            // files go in the opening callback.
            if (options.fresh) {
                startingOver.append(kept);
                return false;
            }
            return true;
        },
        [&](const StoredDownload &kept) { return waitingForLink.contains(kept.id); });

    QTimer progress;
    QObject::connect(&progress, &QTimer::timeout, &app, redraw);
    // Status changes redraw through settle(); the timer keeps bytes, speeds and times moving in
    // between.
    if (screen.choice().live)
        progress.start(500);

    // The pipe comes before the handlers, since a signal may arrive as soon as they are installed
    // and onSignal() writes to it.
    if (::pipe(signalPipe) == 0) {
        std::signal(SIGINT, onSignal);
        std::signal(SIGTERM, onSignal);
    }
    QSocketNotifier notifier(signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, &app, [&] {
        char byte;
        [[maybe_unused]] ssize_t ignored = ::read(signalPipe[0], &byte, 1);
        // Has to precede the call, or finishIfDone() would go on waiting for unfinished downloads.
        interrupted = true;
        finishIfDone();
    });

    const int result = app.exec();
    // `store` is a local of main() and the shared manager isn't, so the manager has to let go of
    // it before it is destroyed.
    manager.releaseStore();
    return result;
}
