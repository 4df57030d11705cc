// A row's status line, file icon and controls for each status.
#include "DownloadPresentation.h"
#include "model/Download.h"

#include <QTest>
#include <memory>

// Pins what a row shows, as tables of input and expected result. The status tests fill a Download
// through its setters, take a RowFields from it and compare the text built from those fields. The
// icon and control tests need no download: they pass a file name or a status straight to the
// function under test.
class TestDownloadPresentation : public QObject {
    Q_OBJECT
private slots:
    void statusTexts_data();
    void statusTexts();
    void verificationTexts_data();
    void verificationTexts();
    void queuedPositions();
    void fileIcons_data();
    void fileIcons();
    void controls_data();
    void controls();
};

void TestDownloadPresentation::statusTexts_data()
{
    QTest::addColumn<DownloadStatus>("status");
    QTest::addColumn<qint64>("filesize");
    QTest::addColumn<qint64>("downloaded");
    QTest::addColumn<bool>("hasError");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("retry");  // the record's retry message

    using S = DownloadStatus;
    // Values are streamed in column order and must have exactly the column's type, hence the
    // qint64 casts: a bare 0 is an int, which QTest rejects.
    QTest::newRow("queued") << S::queued << qint64(5000) << qint64(0) << false << "" << "Queued" << "";
    // Units are decimal: 104857600 / 1000000 gives 104.9 MB, where binary units would give 100.
    // Megabytes carry one decimal, so 1534000 reads 1.5 MB.
    QTest::newRow("downloading") << S::downloading << qint64(104857600) << qint64(1534000) << false << ""
                                 << "1.5 MB / 104.9 MB" << "";
    // A size of 0 means unknown, so the total is left out. Amounts under a kilobyte are shown in
    // bytes.
    QTest::newRow("downloading, size unknown") << S::downloading << qint64(0) << qint64(532) << false << ""
                                               << "532 bytes" << "";
    // A negative size is treated like 0: no total.
    QTest::newRow("downloading, negative size") << S::downloading << qint64(-1) << qint64(1534000) << false << ""
                                                << "1.5 MB" << "";
    // 50 of 200 bytes is 25%.
    QTest::newRow("paused at a quarter") << S::paused << qint64(200) << qint64(50) << false << "" << "Paused \u2022 25%" << "";
    // With no size there is nothing to divide by, and the share is given as 0% whatever has
    // arrived.
    QTest::newRow("paused, size unknown") << S::paused << qint64(0) << qint64(50) << false << "" << "Paused \u2022 0%" << "";
    QTest::newRow("paused, negative size") << S::paused << qint64(-1) << qint64(50) << false << "" << "Paused \u2022 0%" << "";
    // 999 of 1000 bytes is 99.9%, cut down to 99, so a paused download does not read 100% while
    // bytes are missing.
    QTest::newRow("paused never rounds up") << S::paused << qint64(1000) << qint64(999) << false << ""
                                            << "Paused \u2022 99%" << "";
    // The share is not capped: 300 of 200 bytes reads 150%.
    QTest::newRow("paused past the size") << S::paused << qint64(200) << qint64(300) << false << ""
                                          << "Paused \u2022 150%" << "";
    // Gigabytes carry two decimals, megabytes one.
    QTest::newRow("completed") << S::completed << qint64(2350000000) << qint64(2350000000) << false << ""
                               << "Completed \u2022 2.35 GB" << "";
    // The size is still 0 here, so the text falls back on the bytes received.
    QTest::newRow("completed, size never known") << S::completed << qint64(0) << qint64(1534000) << false << ""
                                                 << "Completed \u2022 1.5 MB" << "";
    QTest::newRow("failed with a message") << S::failed << qint64(0) << qint64(0) << true << "HTTP error 404"
                                           << "HTTP error 404" << "";
    QTest::newRow("failed without a message") << S::failed << qint64(0) << qint64(0) << false << "" << "Failed" << "";
    // A message that is set but empty is shown as it is, giving an empty line. Only a record
    // without a message reads "Failed".
    QTest::newRow("failed with an empty message") << S::failed << qint64(0) << qint64(0) << true << "" << "" << "";
    // While downloading, a retry message takes the place of the byte counts.
    QTest::newRow("waiting to retry") << S::downloading << qint64(1000) << qint64(10) << false << ""
                                      << "Retrying in 4 s (attempt 3 of 5)" << "Retrying in 4 s (attempt 3 of 5)";
    // The status decides first: once failed, the error message wins even though the record still
    // holds a retry message.
    QTest::newRow("a retry message is not shown once failed") << S::failed << qint64(0) << qint64(0) << true
                                                              << "HTTP error 503" << "HTTP error 503" << "Retrying in 1 s (attempt 1 of 5)";
}

void TestDownloadPresentation::statusTexts()
{
    QFETCH(DownloadStatus, status);
    QFETCH(qint64, filesize);
    QFETCH(qint64, downloaded);
    QFETCH(bool, hasError);
    QFETCH(QString, error);
    QFETCH(QString, text);
    QFETCH(QString, retry);

    Download download(QUrl(QStringLiteral("https://example.com/file.bin")), QStringLiteral("file.bin"), filesize);
    download.setDownloadedBytes(downloaded);
    download.setStatus(status);
    // Skipping the setter is what separates "no message" from "empty message"; calling it with an
    // empty text in each case would merge the two failed rows of the table.
    if (hasError)
        download.setErrorMessage(error);
    download.setRetryMessage(retry);
    QCOMPARE(statusText(RowFields::of(download)), text);
}

// While the finished file's sum is checked, and once it was verified.
void TestDownloadPresentation::verificationTexts_data()
{
    QTest::addColumn<DownloadStatus>("status");
    // From 0.0 to 1.0 this is the share of the file checked so far; -1.0 means no check is
    // running.
    QTest::addColumn<double>("verifyProgress");
    QTest::addColumn<QString>("verified");
    QTest::addColumn<QString>("text");
    using S = DownloadStatus;
    QTest::newRow("verifying starts") << S::downloading << 0.0 << "" << "Verifying\u2026 0%";
    // 0.999 is cut to 99%, the same rule as for a paused download, so 100% appears only when
    // everything has been read.
    QTest::newRow("verifying, never rounds up") << S::downloading << 0.999 << "" << "Verifying\u2026 99%";
    QTest::newRow("verifying, all read") << S::downloading << 1.0 << "" << "Verifying\u2026 100%";
    // With no check running the usual byte counts return. The test sets 1000 of 2000 bytes, and
    // kilobytes are shown without decimals.
    QTest::newRow("not verifying: the bytes") << S::downloading << -1.0 << "" << "1 KB / 2 KB";
    // The text set as verified checksum is added as a third part; when it is empty that part is
    // left out, as the next row shows.
    QTest::newRow("completed, verified") << S::completed << -1.0 << "SHA-256" << "Completed \u2022 2 KB \u2022 SHA-256 verified";
    QTest::newRow("completed, nothing to verify") << S::completed << -1.0 << "" << "Completed \u2022 2 KB";
}

void TestDownloadPresentation::verificationTexts()
{
    QFETCH(DownloadStatus, status);
    QFETCH(double, verifyProgress);
    QFETCH(QString, verified);
    QFETCH(QString, text);
    Download download(QUrl(QStringLiteral("https://example.com/file.iso")), QStringLiteral("file.iso"), 2000);
    // A completed record has all its bytes; the others stand at half, which gives the "1 KB / 2
    // KB" of the table.
    download.setDownloadedBytes(status == DownloadStatus::completed ? 2000 : 1000);
    download.setStatus(status);
    download.setVerifyProgress(verifyProgress);
    download.setVerifiedChecksum(verified);
    QCOMPARE(statusText(RowFields::of(download)), text);
}

// No status is set here, so the test also relies on a new Download starting out as queued.
void TestDownloadPresentation::queuedPositions()
{
    // Position 0 means no place to show. The ending follows the last digit, except that 11, 12 and
    // 13 take "th": 101 ends in 1 and gives 101st, while 111 ends in 11 and gives 111th.
    const QList<QPair<int, QString>> table{{0, "Queued"}, {1, "Queued \u2022 1st"}, {2, "Queued \u2022 2nd"},
                                           {3, "Queued \u2022 3rd"}, {4, "Queued \u2022 4th"}, {11, "Queued \u2022 11th"},
                                           {12, "Queued \u2022 12th"}, {13, "Queued \u2022 13th"},
                                           {21, "Queued \u2022 21st"}, {22, "Queued \u2022 22nd"},
                                           {101, "Queued \u2022 101st"}, {111, "Queued \u2022 111th"}};
    for (const auto &[position, text] : table) {
        Download download(QUrl(QStringLiteral("https://example.com/file.bin")), QStringLiteral("file.bin"), 5000);
        download.setQueuePosition(position);
        QCOMPARE(statusText(RowFields::of(download)), text);
    }
}

void TestDownloadPresentation::fileIcons_data()
{
    QTest::addColumn<QString>("filename");
    QTest::addColumn<QString>("symbol");

    QTest::newRow("zip") << "archive.zip" << "doc.zipper";
    QTest::newRow("rar") << "archive.rar" << "doc.zipper";
    // The extension is matched without regard to case.
    QTest::newRow("7Z in capitals") << "archive.7Z" << "doc.zipper";
    QTest::newRow("DMG in capitals") << "Installer.DMG" << "externaldrive.fill";
    QTest::newRow("pkg") << "tool.pkg" << "externaldrive.fill";
    QTest::newRow("mp4") << "movie.mp4" << "film";
    QTest::newRow("mov") << "clip.MoV" << "film";
    QTest::newRow("avi") << "old.avi" << "film";
    QTest::newRow("mp3") << "song.mp3" << "music.note";
    QTest::newRow("wav") << "take.WAV" << "music.note";
    QTest::newRow("flac") << "album.flac" << "music.note";
    QTest::newRow("jpg") << "shot.jpg" << "photo";
    QTest::newRow("png") << "shot.PNG" << "photo";
    QTest::newRow("gif") << "loop.gif" << "photo";
    QTest::newRow("extension not in the table") << "notes.txt" << "doc";
    // The match is on the whole extension, so a near relative of a listed one still gets the plain
    // document.
    QTest::newRow("jpeg is not jpg") << "shot.jpeg" << "doc";
    QTest::newRow("no dot") << "README" << "doc";
    // Only "gz" is looked up, and it is not in the table; "tar" plays no part.
    QTest::newRow("only the last extension counts") << "source.tar.gz" << "doc";
    QTest::newRow("last extension of several") << "backup.tar.zip" << "doc.zipper";
    // A leading dot marks a hidden file and does not start an extension, or this name would get
    // the zipper.
    QTest::newRow("hidden file has no extension") << ".zip" << "doc";
    QTest::newRow("trailing dot") << "archive." << "doc";
    QTest::newRow("empty name") << "" << "doc";
    QTest::newRow("dot in a folder name") << "v1.2/readme" << "doc";
}

void TestDownloadPresentation::fileIcons()
{
    QFETCH(QString, filename);
    QFETCH(QString, symbol);
    QCOMPARE(fileIcon(filename), symbol);
}

void TestDownloadPresentation::controls_data()
{
    QTest::addColumn<DownloadStatus>("status");
    QTest::addColumn<bool>("transferButtons");
    QTest::addColumn<QString>("toggleSymbol");
    QTest::addColumn<bool>("activityBars");
    QTest::addColumn<bool>("purpleBorder");
    // Held as an int, which is why the ToggleAction values are cast both in the table and in the
    // comparison.
    QTest::addColumn<int>("pressed");
    QTest::addColumn<bool>("errorStyle");

    using S = DownloadStatus;
    const int none = int(ToggleAction::none), pause = int(ToggleAction::pause), resume = int(ToggleAction::resume);
    // Without transfer buttons there is no symbol to draw and nothing to press, so the three
    // values go together. The same holds for completed.
    QTest::newRow("queued: info only") << S::queued << false << "" << false << false << none << false;
    QTest::newRow("downloading") << S::downloading << true << "pause.circle.fill" << true << false << pause << false;
    QTest::newRow("paused") << S::paused << true << "play.circle.fill" << false << false << resume << false;
    QTest::newRow("completed: info and arc") << S::completed << false << "" << false << true << none << false;
    // Retrying has no action of its own: it is resume under another symbol, with the error style
    // switched on.
    QTest::newRow("failed: retry symbol, error colour")
        << S::failed << true << "arrow.clockwise" << false << false << resume << true;
}

void TestDownloadPresentation::controls()
{
    QFETCH(DownloadStatus, status);
    QFETCH(bool, transferButtons);
    QFETCH(QString, toggleSymbol);
    QFETCH(bool, activityBars);
    QFETCH(bool, purpleBorder);
    QFETCH(int, pressed);
    QFETCH(bool, errorStyle);

    const RowControls controls = rowControls(status);
    QCOMPARE(controls.transferButtons, transferButtons);
    QCOMPARE(controls.toggleSymbol, toggleSymbol);
    QCOMPARE(controls.activityBars, activityBars);
    QCOMPARE(controls.purpleBorder, purpleBorder);
    // The symbol comes from rowControls and the effect of a press from toggleAction. Checking both
    // against one table row keeps the picture and the action from drifting apart.
    QCOMPARE(int(toggleAction(status)), pressed);
    QCOMPARE(controls.errorStyle, errorStyle);
}

// No application object is created, which is enough for tests that neither open a window nor wait
// for events.
QTEST_APPLESS_MAIN(TestDownloadPresentation)
#include "tst_download_presentation.moc"
