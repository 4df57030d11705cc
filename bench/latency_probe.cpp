// Main-thread latency under load: runs one download through the engine while a 16 ms
// timer on the main thread records how late each tick fires, then prints the percentiles.
#include "engine/DownloadManager.h"
#include "model/Download.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <cstdio>
#include <vector>

namespace {
// Sets up one download and then lives in the event loop, where three callbacks share main's locals
// by reference. The tick appends a lateness sample, the finish handler prints the summary and
// quits, and the single shot quits when time runs out first. The exit code tells them apart: 0
// completed, 1 finished in another state, 2 bad arguments, 3 no result in time. The clock has to
// start before the tick and the download, since the samples and the total seconds are both read
// from it.
constexpr qint64 kTickNs = 16'000'000;

double percentileMs(std::vector<qint64> sorted, double fraction)
{
    // Without this, size() - 1 would wrap round to a huge index; a download that ends before the
    // first tick gets here with no samples.
    if (sorted.empty())
        return 0.0;
    std::sort(sorted.begin(), sorted.end());
    const auto index = static_cast<size_t>(fraction * static_cast<double>(sorted.size() - 1) + 0.5);
    return static_cast<double>(sorted[std::min(index, sorted.size() - 1)]) / 1e6;
}
}  // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Downloads URL and reports the main thread's timer lateness."));
    parser.addHelpOption();
    parser.addPositionalArgument(QStringLiteral("url"), QStringLiteral("The file to download."));
    const QCommandLineOption dirOption(QStringLiteral("dir"), QStringLiteral("Download folder."), QStringLiteral("dir"));
    const QCommandLineOption connectionsOption(QStringLiteral("connections"), QStringLiteral("Connections (default 64)."),
                                               QStringLiteral("n"), QStringLiteral("64"));
    const QCommandLineOption timeoutOption(QStringLiteral("timeout"), QStringLiteral("Give up after this many seconds."),
                                           QStringLiteral("s"), QStringLiteral("600"));
    parser.addOptions({dirOption, connectionsOption, timeoutOption});
    parser.process(app);

    const QStringList positional = parser.positionalArguments();
    const QUrl url(positional.value(0));
    bool numbersOk = false;
    const int connections = parser.value(connectionsOption).toInt(&numbersOk);
    bool timeoutOk = false;
    const int timeoutSeconds = parser.value(timeoutOption).toInt(&timeoutOk);
    if (positional.size() != 1 || !url.isValid() || !numbersOk || connections < 1 || !timeoutOk || timeoutSeconds < 1) {
        std::fprintf(stderr, "usage: kestrify-latency-probe URL [--dir DIR] [--connections N] [--timeout S]\n");
        return 2;
    }

    EngineSettings settings = EngineSettings::defaults();
    settings.maxConnections = connections;
    if (parser.isSet(dirOption))
        settings.downloadFolder = QDir(parser.value(dirOption)).absolutePath();

    DownloadManager manager;
    manager.setSettingsSource([settings] { return settings; });
    std::vector<qint64> lateness;
    // 65536 samples are about 17 minutes of ticks, more than the default timeout, so the vector
    // does not normally reallocate inside the tick it is measuring.
    lateness.reserve(1 << 16);
    QElapsedTimer clock;
    qint64 lastTick = 0;

    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    // Has to stay equal to kTickNs, which is subtracted from each gap.
    tick.setInterval(16);
    QObject::connect(&tick, &QTimer::timeout, &app, [&] {
        const qint64 now = clock.nsecsElapsed();
        // Measured from the previous tick, not from a fixed schedule: a gap of 40 ms counts as 24
        // ms late, and a tick that comes early counts as 0.
        lateness.push_back(std::max<qint64>(0, now - lastTick - kTickNs));
        lastTick = now;
    });

    QObject::connect(&manager, &DownloadManager::downloadFinished, &app, [&](Download *download) {
        tick.stop();
        const bool completed = download->status() == DownloadStatus::completed;
        std::printf("latency ticks=%zu p50_ms=%.3f p99_ms=%.3f max_ms=%.3f seconds=%.3f status=%s bytes=%lld\n",
                    lateness.size(), percentileMs(lateness, 0.50), percentileMs(lateness, 0.99),
                    percentileMs(lateness, 1.0), static_cast<double>(clock.nsecsElapsed()) / 1e9,
                    qPrintable(download->statusName()), static_cast<long long>(download->downloadedBytes()));
        std::fflush(stdout);
        app.exit(completed ? 0 : 1);
    });

    QTimer::singleShot(timeoutSeconds * 1000, &app, [&] {
        std::fprintf(stderr, "latency probe: no result after %d s\n", timeoutSeconds);
        app.exit(3);
    });

    clock.start();
    tick.start();
    manager.addDownload(url, QString(), {}, [](Download *) {});
    return app.exec();
}
