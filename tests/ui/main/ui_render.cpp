// Renders the download window, its sheets and the speed gauge to PNG files (offscreen),
// with downloads in every state, at the window sizes it must hold up at:
// kestrify-ui-render OUTPUT_DIR [light] (the light look with "light", else the dark one).
#include "FolderChooser.h"
#include "ViewHarness.h"
#include "WindowScenes.h"
#include "model/Download.h"
#include "ViewSingletonsFixture.h"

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

bool g_light = false;

// The look to render, set on the harness's own engine before anything is shown.
void applyLook(ViewHarness &harness)
{
    QMetaObject::invokeMethod(harness.root(), "setLight", Q_ARG(QVariant, g_light));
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
        qWarning("usage: kestrify-ui-render OUTPUT_DIR [light]");
        return 2;
    }
    g_light = argc > 2 && QByteArray(argv[2]) == "light";
    const QDir out(QString::fromLocal8Bit(argv[1]));
    // What the views' singletons stand for, as the app provides them.
    const ViewSingletonsFixture views;
    // Change… offered as in the app (the chooser itself is not opened here).
    FolderChooser::setBackend([](const QString &, const QUrl &, FolderChooser::Done done) { done(std::nullopt); });
    QDir().mkpath(out.path());

    Download *segmented = makeDownload("debian-12-netinst-amd64.iso", DownloadStatus::downloading, 658505728, 0);
    {
        // Eight connections, each at its own point; two have finished.
        const double arrived[] = {1.0, 0.62, 0.48, 1.0, 0.35, 0.21, 0.55, 0.08};
        QList<DownloadChunk> chunks;
        qint64 received = 0;
        const qint64 part = 658505728 / 8;
        for (int i = 0; i < 8; ++i) {
            DownloadChunk chunk;
            chunk.startByte = i * part;
            chunk.endByte = i == 7 ? 658505727 : (i + 1) * part - 1;
            chunk.isComplete = arrived[i] >= 1.0;
            chunk.downloadedBytes = qint64(arrived[i] * double(chunk.length()));
            received += chunk.downloadedBytes;
            chunks.append(chunk);
        }
        segmented->setChunks(chunks);
        segmented->setDownloadedBytes(received);
        segmented->setSpeed(12.4 * 1024 * 1024);
        // As the engine's estimator tells it at that speed.
        segmented->setSecondsLeft(qint64((658505728 - received) / (12.4 * 1024 * 1024)) + 1);
        segmented->setDestinationPath(QStringLiteral("/home/ada/Downloads/debian-12-netinst-amd64.iso"));
        segmented->setFinalURL(QUrl(QStringLiteral("https://mirror.example.net/pub/debian-12-netinst-amd64.iso")));
    }
    const QList<Download *> downloads{
        segmented,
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
        applyLook(harness);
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
        QTest::qWait(300);
        // From the keyboard: the first row's menu (Shift+F10), then Delete on the paused
        // row and the Undo bar with the focus on Undo.
        {
            const QList<QQuickItem *> rows = harness.rows();
            if (rows.size() >= 2) {
                QMetaObject::invokeMethod(rows[0], "takeFocus", Q_ARG(QVariant, true));
                QTest::keyClick(&harness.window(), Qt::Key_F10, Qt::ShiftModifier);
                QTest::qWait(300);
                ok &= save(harness, out, "main-row-menu.png");
                QTest::keyClick(&harness.window(), Qt::Key_Escape);
                QTest::qWait(100);
                QMetaObject::invokeMethod(rows[1], "takeFocus", Q_ARG(QVariant, true));
                QTest::keyClick(&harness.window(), Qt::Key_Delete);
                QTest::qWait(300);
                ok &= save(harness, out, "main-undo-bar.png");
                QTest::keyClick(&harness.window(), Qt::Key_Return);
                QTest::qWait(300);
                WindowScenes::clearFocus(harness);
            }
        }
        // The queued row's menu, with its moves.
        {
            harness.click(QStringLiteral("tab2"));
            QTest::qWait(300);
            const QList<QQuickItem *> rows = harness.rows();
            if (!rows.isEmpty()) {
                QMetaObject::invokeMethod(rows[0], "takeFocus", Q_ARG(QVariant, true));
                QTest::keyClick(&harness.window(), Qt::Key_F10, Qt::ShiftModifier);
                QTest::qWait(300);
                ok &= save(harness, out, "main-queue-row-menu.png");
                QTest::keyClick(&harness.window(), Qt::Key_Escape);
                QTest::qWait(100);
            }
            WindowScenes::clearFocus(harness);
            harness.click(QStringLiteral("tab0"));
            QTest::qWait(300);
        }
        // The Downloads page of the settings with the Download Folder row.
        content->setProperty("showSettings", true);
        QTest::qWait(300);
        if (auto *sheet = content->property("settingsSheet").value<QQuickItem *>())
            harness.click(harness.item(QStringLiteral("tab1"), sheet));
        WindowScenes::clearFocus(harness);
        QTest::qWait(300);
        ok &= save(harness, out, "sheet-settings-downloads.png");
        content->setProperty("showSettings", false);
        QTest::qWait(300);

        harness.window().resize(400, 300);
        QTest::qWait(300);
        ok &= save(harness, out, "main-smallest.png");

        // The window and each sheet at every size the window must hold up at.
        const QList<QSize> sizes{QSize(400, 300), QSize(500, 600), QSize(900, 600), QSize(2000, 1200)};
        const struct {
            const char *name;
            const char *property;
        } sheets[] = {{"add", "showAddDownload"}, {"settings", "showSettings"}, {"details", "detailsDownload"},
                      {"about", "showAbout"}};
        for (const QSize size : sizes) {
            const QString suffix = QStringLiteral("-%1x%2.png").arg(size.width()).arg(size.height());
            harness.window().resize(size);
            QTest::qWait(300);
            ok &= save(harness, out, QStringLiteral("window") + suffix);
            for (const auto &sheet : sheets) {
                if (QByteArray(sheet.property) == "detailsDownload")
                    content->setProperty(sheet.property, QVariant::fromValue(segmented));
                else
                    content->setProperty(sheet.property, true);
                QTest::qWait(300);
                ok &= save(harness, out, QStringLiteral("sheet-") + QLatin1String(sheet.name) + suffix);
                if (QByteArray(sheet.property) == "detailsDownload")
                    content->setProperty(sheet.property, QVariant::fromValue<Download *>(nullptr));
                else
                    content->setProperty(sheet.property, false);
            }
        }
        harness.window().resize(800, 800);
        content->setProperty("detailsDownload", QVariant::fromValue(segmented));
        QTest::qWait(300);
        ok &= save(harness, out, "main-details-segmented.png");
        // Receiving nothing from a server that names no version of the file.
        segmented->setStalled(true);
        segmented->setChangesDetectable(false);
        QTest::qWait(300);
        ok &= save(harness, out, "main-details-stalled-unversioned.png");
        segmented->setStalled(false);
        segmented->setChangesDetectable(true);
        // Every byte in, its sum being checked.
        segmented->setExpectedChecksum(QStringLiteral("sha-256=") + QStringLiteral("9f").repeated(32));
        segmented->setVerifyProgress(0.42);
        QTest::qWait(300);
        ok &= save(harness, out, "main-details-verifying.png");
        segmented->setVerifyProgress(-1);
        segmented->setExpectedChecksum(QString());
        // Failed on a refused link: Change Address, and the page the link came from.
        {
            const DownloadStatus was = segmented->status();
            segmented->setStatus(DownloadStatus::failed);
            segmented->setErrorMessage(QStringLiteral("HTTP error 403"));
            segmented->setLinkRefused(true);
            segmented->setSourcePage(QUrl(QStringLiteral("https://example.com/files")));
            QTest::qWait(300);
            ok &= save(harness, out, "main-details-link-refused.png");
            segmented->setLinkRefused(false);
            segmented->setErrorMessage(std::nullopt);
            segmented->setStatus(was);
        }
        content->setProperty("detailsDownload", QVariant::fromValue<Download *>(nullptr));
        QTest::qWait(300);

        harness.click(QStringLiteral("addDownloadButton"));
        QTest::qWait(200);
        ok &= save(harness, out, "main-add-download-empty.png");
        harness.type(QStringLiteral("urlField"), QStringLiteral("https://downloads.example.org/releases/kestrify-1.0.zip"));
        ok &= save(harness, out, "main-add-download-valid.png");
        // Tab from the field past the checksum field and Cancel to Start: the focus ring.
        QTest::keyClick(&harness.window(), Qt::Key_Tab);
        QTest::keyClick(&harness.window(), Qt::Key_Tab);
        QTest::keyClick(&harness.window(), Qt::Key_Tab);
        ok &= save(harness, out, "main-add-download-focus.png");
        // A checksum, and one a digit short: what the field read, under it.
        harness.type(QStringLiteral("checksumField"), QStringLiteral("sha256:9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a0"));
        ok &= save(harness, out, "main-add-download-checksum-wrong.png");
        harness.type(QStringLiteral("checksumField"), QStringLiteral("8"));
        ok &= save(harness, out, "main-add-download-checksum.png");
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
        applyLook(harness);
        QTest::qWait(3000);
        ok &= save(harness, out, "main-gauge.png");
    }
    qDeleteAll(downloads);
    return ok ? 0 : 1;
}
