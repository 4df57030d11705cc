// Renders the download window, the add-download sheet and the speed gauge to PNG files
// (offscreen), with downloads in every state: kestrify-ui-render OUTPUT_DIR.
#include "ViewHarness.h"
#include "model/Download.h"

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QQuickItem>
#include <QTest>

namespace {

Download *makeDownload(const QString &name, DownloadStatus status, qint64 size, qint64 received,
                       const std::optional<QString> &error = std::nullopt)
{
    auto *download = new Download(QUrl(QStringLiteral("https://example.com/files/") + name), name, size);
    download->setDownloadedBytes(received);
    download->setStatus(status);
    download->setErrorMessage(error);
    return download;
}

bool save(ViewHarness &harness, const QDir &out, const QString &name)
{
    const QString path = out.filePath(name);
    // The scenes are opaque: no alpha channel to store.
    const QImage image = harness.grab().convertToFormat(QImage::Format_RGB888);
    if (!image.save(path, "PNG", 0)) {
        qWarning("could not write %s", qPrintable(path));
        return false;
    }
    qInfo("wrote %s", qPrintable(path));
    return true;
}

}  // namespace

int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    if (argc < 2) {
        qWarning("usage: kestrify-ui-render OUTPUT_DIR");
        return 2;
    }
    const QDir out(QString::fromLocal8Bit(argv[1]));
    QDir().mkpath(out.path());

    const QList<Download *> downloads{
        makeDownload("debian-12-netinst-amd64.iso", DownloadStatus::downloading, 658505728, 241172480),
        makeDownload("Project Assets.zip", DownloadStatus::paused, 48230000, 30100000),
        makeDownload("conference-keynote-recording-2024-final-cut-with-subtitles.mp4", DownloadStatus::failed, 0, 0,
                     QStringLiteral("HTTP error 404")),
        makeDownload("field-recordings.flac", DownloadStatus::downloading, 0, 1534000),
        makeDownload("Kestrify-Setup.dmg", DownloadStatus::completed, 2350000000, 2350000000),
        makeDownload("holiday-photo.PNG", DownloadStatus::completed, 4210000, 4210000),
        makeDownload("quarterly-report.pdf", DownloadStatus::queued, 0, 0),
        makeDownload("source-archive.tar.gz", DownloadStatus::queued, 0, 0),
    };
    QVariantList list;
    for (Download *download : downloads)
        list.append(QVariant::fromValue(download));

    bool ok = true;
    {
        ViewHarness harness(QUrl(QStringLiteral("qrc:/render/WindowScene.qml")));
        if (!harness.isReady()) {
            qWarning("%s", qPrintable(harness.errors()));
            return 1;
        }
        QObject *content = harness.root()->property("contentView").value<QObject *>();
        content->setProperty("downloads", list);
        content->setProperty("globalSpeed", 12.4 * 1024 * 1024);
        QTest::qWait(1800);  // the gauge settles

        const QStringList shots{"main-downloading.png", "main-completed.png", "main-queue.png"};
        for (int tab = 0; tab < shots.size(); ++tab) {
            harness.click(QStringLiteral("tab%1").arg(tab));
            QTest::qWait(tab == 1 ? 1700 : 300);  // the purple arcs finish their turn
            ok &= save(harness, out, shots[tab]);
        }

        harness.click(QStringLiteral("tab0"));
        harness.window().resize(500, 600);
        QTest::qWait(300);
        ok &= save(harness, out, "main-smallest.png");
        harness.window().resize(800, 800);
        QTest::qWait(300);

        harness.click(QStringLiteral("addDownloadButton"));
        QTest::qWait(200);
        ok &= save(harness, out, "main-add-download-empty.png");
        harness.type(QStringLiteral("urlField"), QStringLiteral("https://downloads.example.org/releases/kestrify-1.0.zip"));
        ok &= save(harness, out, "main-add-download-valid.png");
        content->setProperty("downloadURL", QStringLiteral("ftp://example.org/file.zip"));
        harness.click(QStringLiteral("startLabel"));
        ok &= save(harness, out, "main-add-download-invalid.png");
    }
    {
        ViewHarness harness(QUrl(QStringLiteral("qrc:/render/GaugeScene.qml")), {}, QSize(660, 440));
        if (!harness.isReady()) {
            qWarning("%s", qPrintable(harness.errors()));
            return 1;
        }
        QTest::qWait(3000);
        ok &= save(harness, out, "main-gauge.png");
    }
    qDeleteAll(downloads);
    return ok ? 0 : 1;
}
