// The autostart entry: present exactly while launchAtStartup is on, made to agree at
// launch and at every change, a valid desktop entry that quotes the program's path.
#include "TestEnvironment.h"
#include "settings/AppSettings.h"
#include "settings/AutostartEntry.h"
#include "settings/LaunchAtStartup.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>
#include <QtTest>

namespace {
QSettings store() { return QSettings(QStringLiteral("Kestrify"), QStringLiteral("Kestrify")); }

// A missing or unreadable entry reads as empty, so a comparison with the expected contents fails
// instead of needing a check of its own.
QByteArray readEntry()
{
    QFile file(AutostartEntry::path());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Plants an entry before the program starts. A failing QVERIFY in here returns from this helper,
// not from the test that called it, though the test is still recorded as failed.
void writeEntry(const QByteArray &text)
{
    QDir().mkpath(QFileInfo(AutostartEntry::path()).absolutePath());
    QFile file(AutostartEntry::path());
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text);
}

// desktop-file-validate's verdict: empty when the file is valid.
QString validationErrors(const QString &path)
{
    // A missing tool yields a message and not an empty string, so the test fails instead of
    // passing unchecked.
    const QString tool = QStandardPaths::findExecutable(QStringLiteral("desktop-file-validate"));
    if (tool.isEmpty())
        return QStringLiteral("desktop-file-validate is missing (Debian package desktop-file-utils)");
    QProcess process;
    process.start(tool, {path});
    // False on a timeout of 60 seconds and also when the program could not be started.
    if (!process.waitForFinished(60000))
        return QStringLiteral("desktop-file-validate did not finish");
    const QString output = QString::fromUtf8(process.readAllStandardOutput() + process.readAllStandardError());
    // Mere warnings pass: with exit code 0 and no "error" in the output the result is empty.
    // Otherwise the tool's own output is returned for the failure message.
    return process.exitCode() == 0 && !output.contains(QLatin1String("error")) ? QString() : output;
}
}  // namespace

// AppSettings holds the switch, LaunchAtStartup carries it over to the file and AutostartEntry
// knows the file's path and text. The cases check the follower at a change and at construction,
// then AutostartEntry alone for quoting and for a folder that cannot be made.
class TestLaunchAtStartup : public QObject {
    Q_OBJECT

private slots:
    void init()
    {
        // sync() puts the emptied store on disk at once. With the entry removed as well, a test or
        // row starts with the switch unset and no file.
        QSettings s = store();
        s.clear();
        s.sync();
        QFile::remove(AutostartEntry::path());
    }

    // The path given is only text for the entry; no program has to exist there.
    void entryFollowsTheSwitch()
    {
        const QString program = QStringLiteral("/opt/kestrify/bin/kestrify");
        QCOMPARE(AutostartEntry::path(), TestEnvironment::setUp().configDir() + "/autostart/kestrify.desktop");
        AppSettings settings;
        // Construction with the switch off must not create an entry. From here on the follower
        // reacts to changes of settings.
        LaunchAtStartup follower(settings, program);
        QVERIFY(!QFileInfo::exists(AutostartEntry::path()));

        settings.setLaunchAtStartup(true);
        // No event loop runs between the setter and this check, so the entry has to be written
        // before setLaunchAtStartup() returns.
        QVERIFY(QFileInfo::exists(AutostartEntry::path()));
        QCOMPARE(readEntry(), AutostartEntry::contents(program));
        // The line breaks on both sides make this match the whole Exec line, quotes included.
        QVERIFY(readEntry().contains("\nExec=\"/opt/kestrify/bin/kestrify\"\n"));
        const QString errors = validationErrors(AutostartEntry::path());
        QVERIFY2(errors.isEmpty(), qPrintable(errors));

        settings.setLaunchAtStartup(false);
        QVERIFY(!QFileInfo::exists(AutostartEntry::path()));
    }

    void launchMakesTheEntryAgree_data()
    {
        QTest::addColumn<bool>("stored");
        QTest::addColumn<QByteArray>("before");  // empty: no entry
        QTest::addColumn<bool>("present");
        QTest::newRow("on, no entry yet") << true << QByteArray() << true;
        // The file exists but names another path, so presence alone is not enough; it has to be
        // rewritten for /app/kestrify.
        QTest::newRow("on, an entry for an old path") << true
                                                      << AutostartEntry::contents("/usr/local/bin/kestrify") << true;
        QTest::newRow("off, an entry left over") << false << AutostartEntry::contents("/app/kestrify") << false;
        QTest::newRow("off, no entry") << false << QByteArray() << false;
    }
    void launchMakesTheEntryAgree()
    {
        QFETCH(bool, stored);
        QFETCH(QByteArray, before);
        QFETCH(bool, present);
        // Stored before AppSettings loads, so no change signal is involved: the follower's
        // constructor alone has to make the entry agree.
        store().setValue("launchAtStartup", stored);
        if (!before.isEmpty())
            writeEntry(before);

        AppSettings settings;
        LaunchAtStartup follower(settings, QStringLiteral("/app/kestrify"));
        QCOMPARE(QFileInfo::exists(AutostartEntry::path()), present);
        if (present)
            QCOMPARE(readEntry(), AutostartEntry::contents("/app/kestrify"));
    }

    // Two layers of escaping apply. Inside the quotes a double quote, a dollar sign or a backslash
    // gets a backslash before it; then, as in any string of a desktop entry, each backslash is
    // doubled. One backslash in the path thus becomes two and then four, and a dollar sign ends up
    // behind two.
    void execValue_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QString>("exec");
        QTest::newRow("plain") << "/usr/bin/kestrify" << "\"/usr/bin/kestrify\"";
        QTest::newRow("a space") << "/home/a b/kestrify" << "\"/home/a b/kestrify\"";
        QTest::newRow("a double quote") << "/x\"y/kestrify" << "\"/x\\\\\"y/kestrify\"";
        QTest::newRow("a dollar sign") << "/x$HOME/kestrify" << "\"/x\\\\$HOME/kestrify\"";
        QTest::newRow("a backslash") << "/x\\y/kestrify" << "\"/x\\\\\\\\y/kestrify\"";
        // A percent sign starts a field code in Exec, so a literal one is written twice.
        QTest::newRow("a percent sign") << "/100%/kestrify" << "\"/100%%/kestrify\"";
    }
    void execValue()
    {
        QFETCH(QString, program);
        QFETCH(QString, exec);
        QCOMPARE(AutostartEntry::execValue(program), exec);
        // Each form is still a valid entry.
        QVERIFY(AutostartEntry::apply(true, program));
        const QString errors = validationErrors(AutostartEntry::path());
        QVERIFY2(errors.isEmpty(), qPrintable(errors));
    }

    void unwritableFolderIsReported()
    {
        // A file where the autostart folder should be.
        const QString folder = QFileInfo(AutostartEntry::path()).absolutePath();
        // The folder has to go first, or the plain file could not take its name.
        QDir(folder).removeRecursively();
        QFile blocker(folder);
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        QVERIFY(!AutostartEntry::apply(true, QStringLiteral("/app/kestrify")));
        // Switching off still succeeds: with no entry there, the wanted state already holds.
        QVERIFY(AutostartEntry::apply(false, QStringLiteral("/app/kestrify")));
        // init() removes only the entry, so this blocking file would stay in the way of later
        // tests.
        QFile::remove(folder);
    }
};

KESTRIFY_TEST_GUILESS_MAIN(TestLaunchAtStartup)
#include "tst_launchatstartup.moc"
