// The whole tray application, started headless: a download posted to its bridge arrives
// byte-identical from a local server, and a termination signal stops it cleanly.
#include "AppProcess.h"
#include "TestEnvironment.h"
#include "TestHttpServer.h"
#include "settings/AutostartEntry.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QTcpSocket>
#include <QtTest>
#include <csignal>


// Starts the built application as a child process and judges it from outside, by its printed
// lines, its bridge's answers, the files it leaves and its exit code. One test serves a generated
// body from a local server, posts its URL to the bridge, compares the saved file with what was
// served and then ends the process by signal. The other writes the stored setting before each
// launch and looks at the autostart entry. Both wait for the line saying the server is running
// before they go on, since a started process is not yet a ready one.
class TestAppEndToEnd : public QObject {
    Q_OBJECT

private slots:
    void downloadThroughTheBridgeThenSignal_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<qint64>("size");
        QTest::addColumn<int>("signalNumber");
        QTest::newRow("one connection, SIGTERM") << "small.bin" << qint64(300 * 1000) << int(SIGTERM);
        // The size is 5,242,897 bytes, an odd number, so an even number of segments cannot all
        // have the same length.
        QTest::newRow("segmented, SIGINT") << "large.bin" << qint64(5 * 1024 * 1024 + 17) << int(SIGINT);
    }
    void downloadThroughTheBridgeThenSignal()
    {
        QFETCH(QString, name);
        QFETCH(qint64, size);
        QFETCH(int, signalNumber);

        TestHttpServer server;
        TestRoute route;
        route.body = testBytes(size, quint32(size));
        server.setRoute("/files/" + name.toUtf8(), route);

        AppProcess app;
        QVERIFY2(app.process.waitForStarted(10000), qPrintable(app.process.errorString()));
        QVERIFY2(app.waitForLine(QStringLiteral("🌐 Download server running on")), qPrintable(app.output));
        const quint16 port = app.bridgePort();
        QVERIFY2(port, qPrintable(app.output));

        // The 200 only answers the post. That the transfer is done is known from the completion
        // line awaited next.
        QCOMPARE(postDownload(port, server.url(QStringLiteral("/files/") + name)), QByteArray("HTTP/1.1 200 OK"));
        QVERIFY2(app.waitForLine(QStringLiteral("✅ Download completed: ") + name, 60000), qPrintable(app.output));

        const QString path = QDir(TestEnvironment::setUp().downloadsDir()).filePath(name);
        QVERIFY2(QFile::exists(path), qPrintable(path));
        QCOMPARE(QFileInfo(path).size(), size);
        QCOMPARE(sha256OfFile(path), sha256OfBytes(route.body));

        // A result of 0 means the signal was sent, not that the process has ended, hence the wait
        // that follows.
        QVERIFY(::kill(pid_t(app.process.processId()), signalNumber) == 0);
        QVERIFY2(app.process.waitForFinished(15000), "the app did not end on the signal");
        // Lines printed during shutdown are still in the process's buffer, so they are added
        // before the stop line is looked for.
        app.output += QString::fromUtf8(app.process.readAllStandardOutput());
        QVERIFY2(app.hasLine(QStringLiteral("🛑 Download server stopped")), qPrintable(app.output));
        // A process killed by an unhandled signal reports CrashExit, so NormalExit shows that the
        // app caught it.
        QCOMPARE(app.process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(app.process.exitCode(), 0);
        // The window's views loaded and ran without errors.
        const QString errors = QString::fromUtf8(app.process.readAllStandardError());
        // QML warnings name their source file, and views compiled into the program have qrc:/
        // addresses.
        QVERIFY2(!errors.contains(QStringLiteral("qrc:/")), qPrintable(errors));
        QFile::remove(path);
    }

    // The stored setting decides at launch whether the autostart entry exists.
    void autostartEntryAgreesAtLaunch()
    {
        const QString entry = AutostartEntry::path();
        for (const bool on : {true, false}) {
            {
                // The inner scope destroys the QSettings before the launch, which writes the value
                // out for the child process to read.
                QSettings store(QStringLiteral("Kestrify"), QStringLiteral("Kestrify"));
                store.setValue("launchAtStartup", on);
            }
            AppProcess app;
            QVERIFY2(app.process.waitForStarted(10000), qPrintable(app.process.errorString()));
            QVERIFY2(app.waitForLine(QStringLiteral("🌐 Download server running on")), qPrintable(app.output));
            QCOMPARE(QFile::exists(entry), on);
            if (on) {
                QFile file(entry);
                QVERIFY(file.open(QIODevice::ReadOnly));
                const QString program = QFileInfo(QStringLiteral(KESTRIFY_APP_PATH)).canonicalFilePath();
                QCOMPARE(file.readAll(), AutostartEntry::contents(program));
            }
            QVERIFY(::kill(pid_t(app.process.processId()), SIGTERM) == 0);
            QVERIFY2(app.process.waitForFinished(15000), "the app did not end on the signal");
        }
        QSettings(QStringLiteral("Kestrify"), QStringLiteral("Kestrify")).clear();
    }
};

KESTRIFY_TEST_GUILESS_MAIN(TestAppEndToEnd)
#include "tst_app_e2e.moc"
