// The download store under a busy engine's load: many downloads, each range reporting progress
// far more often than the store writes it. Prints how long a report takes the caller, how many
// transactions reached the file, and how long opening a long list takes.
//   kestrify-store-load [DOWNLOADS] [CHUNKS] [SECONDS]
#include "store/DownloadStore.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {
// Fills a new store in a temporary folder, reports progress to it from a second thread for the
// given time, then times a second store opening the same file. Both openings go through
// openAndWait, which turns the store's callback into a blocking call by running the event loop
// until the result is there; it has no deadline. The first store sits in an inner scope, so it is
// destroyed before the second one is made. The counters and samples belong to the reporter thread
// until it has been waited for.
StoreOpening openAndWait(DownloadStore &store)
{
    QObject context;
    std::optional<StoreOpening> result;
    store.open(&context, [&result](const StoreOpening &opening) { result = opening; });
    while (!result)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
    return *result;
}

StoredDownload sample(int number, int chunks)
{
    StoredDownload download;
    download.id = QUuid::createUuid();
    download.url = QUrl(QStringLiteral("http://127.0.0.1/file-%1.bin").arg(number));
    download.filename = QStringLiteral("file-%1.bin").arg(number);
    download.destination = QStringLiteral("/tmp/file-%1.bin").arg(number);
    // Widened before multiplying: 32 chunks of 64 MiB are already 2^31, one more than an int
    // holds.
    download.size = qint64(chunks) * 64 * 1024 * 1024;
    download.status = DownloadStatus::downloading;
    download.addedAt = QDateTime::currentDateTimeUtc();
    download.cookies = QStringLiteral("session=0123456789abcdef");
    // Ends are inclusive and the ranges meet without a gap: two chunks are 0 to 67108863 and
    // 67108864 to 134217727, for a size of 134217728.
    for (int k = 0; k < chunks; ++k)
        download.chunks.append({k, qint64(k) * 64 * 1024 * 1024, qint64(k + 1) * 64 * 1024 * 1024 - 1, 0});
    return download;
}
}  // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int downloads = args.size() > 1 ? args[1].toInt() : 64;
    const int chunks = args.size() > 2 ? args[2].toInt() : 16;
    const int seconds = args.size() > 3 ? args[3].toInt() : 10;
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("downloads.sqlite"));

    std::vector<StoredDownload> list;
    {
        DownloadStore store(path);
        openAndWait(store);
        for (int i = 0; i < downloads; ++i) {
            list.push_back(sample(i, chunks));
            store.save(list.back());
        }
        store.flush();
        // Taken after the flush, so the transactions that saved the list are not counted among
        // those for the progress reports.
        const int before = store.writeCount();

        // One reporter thread, as the transfer threads would report: every range, every millisecond.
        std::vector<qint64> callNanoseconds;
        qint64 reports = 0;
        QThread *reporter = QThread::create([&] {
            QElapsedTimer clock;
            clock.start();
            qint64 step = 0;
            while (clock.elapsed() < qint64(seconds) * 1000) {
                ++step;
                for (const StoredDownload &download : list)
                    for (int k = 0; k < chunks; ++k) {
                        QElapsedTimer call;
                        call.start();
                        // All ranges in one sweep report the same count, 16384 in the first sweep,
                        // 32768 in the second, so each report differs from the one before it for
                        // that range.
                        store.recordProgress(download.id, k, step * 16384);
                        // Keeps one call in 64 to bound the samples. The elapsed time is read
                        // before push_back runs, so growth of the vector is not in it. With the
                        // default 64 downloads of 16 chunks a sweep is 1024 calls, which gives 16
                        // samples.
                        if (reports++ % 64 == 0)
                            callNanoseconds.push_back(call.nsecsElapsed());
                    }
                QThread::usleep(1000);
            }
        });
        reporter->start();
        // The thread must have ended before reports and callNanoseconds are read below; neither
        // has a lock.
        reporter->wait();
        delete reporter;
        QElapsedTimer flushClock;
        flushClock.start();
        store.flush();
        const qint64 flushMs = flushClock.elapsed();
        std::sort(callNanoseconds.begin(), callNanoseconds.end());
        const auto percentile = [&](double p) {
            // The index is cut down, not rounded: with 1000 samples, 0.99 gives 989.01, so 989.
            // This and the maximum taken from back() rely on the sort above.
            return callNanoseconds.empty() ? 0 : callNanoseconds[size_t(p * double(callNanoseconds.size() - 1))];
        };
        std::printf("downloads %d, ranges each %d, %d s\n", downloads, chunks, seconds);
        std::printf("progress reports: %lld; each took the caller %lld ns median, %lld ns p99, %lld ns max\n",
                    qlonglong(reports), qlonglong(percentile(0.5)), qlonglong(percentile(0.99)),
                    qlonglong(callNanoseconds.empty() ? 0 : callNanoseconds.back()));
        std::printf("transactions for them: %d (one per interval); final flush %lld ms\n",
                    store.writeCount() - before, qlonglong(flushMs));
    }

    // Started before the store is constructed, so the time printed covers construction as well as
    // opening.
    QElapsedTimer openClock;
    openClock.start();
    DownloadStore again(path);
    const StoreOpening opening = openAndWait(again);
    std::printf("opening the list of %lld downloads: %lld ms\n", qlonglong(opening.downloads.size()),
                qlonglong(openClock.elapsed()));
    return opening.ok ? 0 : 1;
}
