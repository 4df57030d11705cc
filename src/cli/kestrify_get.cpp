// kestrify-get: the download engine without a window.
//   kestrify-get URL... [--dir DIR] [--connections N] [--limit-rate RATE] [--proxy URL]
#include "ProgressLine.h"
#include "RateArgument.h"
#include "engine/DownloadManager.h"
#include "engine/Log.h"
#include "settings/AppSettings.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QSocketNotifier>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <optional>
#include <unistd.h>

namespace {
int signalPipe[2] = {-1, -1};

void onSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] ssize_t ignored = ::write(signalPipe[1], &byte, 1);
}

int usage()
{
    std::fprintf(stderr, "usage: kestrify-get URL... [--dir DIR] [--connections N] [--limit-rate RATE] [--proxy URL]\n");
    return 2;
}

struct Tracked {
    Download *download = nullptr;
    qint64 lastBytes = 0;
    double rate = 0;
};
}  // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Kestrify"));
    QCoreApplication::setOrganizationName(QStringLiteral("Kestrify"));

    QList<QUrl> urls;
    QString folder;
    qint64 connections = 0;
    std::optional<qint64> limitRate;
    std::optional<QString> proxy;
    const QStringList args = app.arguments().mid(1);
    for (int i = 0; i < args.size(); ++i) {
        const QString &arg = args[i];
        if (arg == QLatin1String("--dir") && i + 1 < args.size()) {
            folder = args[++i];
        } else if (arg == QLatin1String("--connections") && i + 1 < args.size()) {
            bool ok = false;
            connections = args[++i].toLongLong(&ok);
            if (!ok || connections < 1 || connections > 128)
                return usage();
        } else if (arg == QLatin1String("--limit-rate") && i + 1 < args.size()) {
            limitRate = parseRateArgument(args[++i]);
            if (!limitRate)
                return usage();
        } else if (arg == QLatin1String("--proxy") && i + 1 < args.size()) {
            proxy = args[++i];
        } else if (arg.startsWith(QLatin1String("--"))) {
            return usage();
        } else {
            const QUrl url(arg, QUrl::StrictMode);
            if (!url.isValid() || (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https"))) {
                std::fprintf(stderr, "kestrify-get: not an http or https URL: %s\n", qPrintable(arg));
                return 2;
            }
            urls.append(url);
        }
    }
    if (urls.isEmpty())
        return usage();

    // The flags, else the user's preferences.
    const AppSettings &preferences = AppSettings::shared();
    EngineSettings settings;
    settings.downloadFolder = folder.isEmpty() ? preferences.downloadFolder().toLocalFile() : QDir(folder).absolutePath();
    settings.maxConnections = connections > 0 ? connections : preferences.maxConnections();
    settings.speedLimitBytesPerSecond = limitRate.value_or(0);
    // Without --proxy, the standard proxy variables decide, as for curl.
    settings.proxyEnabled = proxy.has_value();
    settings.proxyURL = proxy.value_or(QString());
    settings.autoRetryFailed = preferences.autoRetryFailed();
    settings.useServerTime = preferences.useServerTime();
    QDir().mkpath(settings.downloadFolder);

    DownloadManager &manager = DownloadManager::shared();
    manager.setSettingsSource([settings] { return settings; });
    QList<Tracked> tracked;
    int pendingAdds = int(urls.size());
    bool interrupted = false;
    const bool terminal = ::isatty(STDERR_FILENO);

    auto finishIfDone = [&] {
        if (pendingAdds > 0 && !interrupted)
            return;
        for (const Tracked &entry : tracked) {
            const DownloadStatus status = entry.download->status();
            if (!interrupted && status != DownloadStatus::completed && status != DownloadStatus::failed)
                return;
        }
        int failures = 0;
        for (const Tracked &entry : tracked) {
            Download *download = entry.download;
            if (download->status() == DownloadStatus::completed)
                continue;
            ++failures;
            std::fprintf(stderr, "kestrify-get: %s failed: %s\n", qPrintable(download->url().toString()),
                         qPrintable(download->errorMessage().value_or(interrupted ? QStringLiteral("interrupted")
                                                                                  : QStringLiteral("not finished"))));
            // Nothing of an unfinished download stays in the temporary folder.
            manager.cancelDownload(download);
        }
        QCoreApplication::exit(failures == 0 && !interrupted && pendingAdds == 0 ? 0 : 1);
    };

    for (const QUrl &url : urls) {
        manager.addDownload(url, QString(), {}, [&](Download *download) {
            --pendingAdds;
            tracked.append({download, download->downloadedBytes(), 0});
            QObject::connect(download, &Download::statusChanged, &app, [&] { QTimer::singleShot(0, &app, finishIfDone); });
            QTimer::singleShot(0, &app, finishIfDone);
        });
    }

    QTimer progress;
    QElapsedTimer clock;
    clock.start();
    qint64 lastTick = 0;
    QObject::connect(&progress, &QTimer::timeout, &app, [&] {
        const qint64 now = clock.elapsed();
        const double seconds = double(now - lastTick) / 1000.0;
        lastTick = now;
        QString text;
        for (Tracked &entry : tracked) {
            const qint64 bytes = entry.download->downloadedBytes();
            const double instant = seconds > 0 ? double(bytes - entry.lastBytes) / seconds : 0;
            entry.rate = entry.rate == 0 ? instant : 0.7 * entry.rate + 0.3 * instant;
            entry.lastBytes = bytes;
            text += QStringLiteral("\r\033[2K") +
                    progressLine(entry.download->filename(), bytes, entry.download->filesize(), entry.rate) +
                    QStringLiteral("  ") + entry.download->statusName() + QLatin1Char('\n');
        }
        if (!tracked.isEmpty()) {
            text += QStringLiteral("\033[%1A").arg(tracked.size());
            std::fputs(text.toUtf8().constData(), stderr);
            std::fflush(stderr);
        }
    });
    if (terminal)
        progress.start(500);

    if (::pipe(signalPipe) == 0) {
        std::signal(SIGINT, onSignal);
        std::signal(SIGTERM, onSignal);
    }
    QSocketNotifier notifier(signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, &app, [&] {
        char byte;
        [[maybe_unused]] ssize_t ignored = ::read(signalPipe[0], &byte, 1);
        interrupted = true;
        finishIfDone();
    });

    const int code = app.exec();
    if (terminal && !tracked.isEmpty())
        std::fprintf(stderr, "\033[%lldB\n", qlonglong(tracked.size()));
    return code;
}
