// The preferences: defaults, what a stored value loads as, and saving every field.
#include "TestEnvironment.h"
#include "settings/AppSettings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QSignalSpy>

namespace {
// Each call opens the same stored settings through the same organisation and application names, so
// a temporary is enough to clear, write or look up a key. QSettings objects with equal names in
// one process see each other's values at once, and the destructor writes pending changes to disk.
QSettings store() { return QSettings("Kestrify", "Kestrify"); }
}

// The cases reach AppSettings from both sides. Some put values into the store, typed through
// QSettings or as raw text in its file, then construct AppSettings and read the result through Qt
// properties; others call the setters and look at what saveSettings() and the change signal do.
// They rely on init() leaving an empty store.
class AppSettingsTest : public QObject {
    Q_OBJECT
private slots:
    // Qt Test calls init() before every test function and again before every data row, so a value
    // stored by one row cannot turn up in the next.
    void init() { store().clear(); }

    // With the store just emptied, the constructor finds no key and the getters return the
    // built-in defaults. The data tables below count on the same values, such as 0.85 for the
    // opacity and 16 connections, where a stored value falls back.
    void firstLaunchHasTheDefaults()
    {
        AppSettings settings;
        QCOMPARE(settings.theme(), AppSettings::AppTheme::autoTheme);
        QCOMPARE(settings.windowOpacity(), 0.85);
        QCOMPARE(settings.launchAtStartup(), false);
        QCOMPARE(settings.enableStandaloneWindows(), false);
        QCOMPARE(settings.downloadFolder(), QUrl::fromLocalFile(TestEnvironment::setUp().downloadsDir()));
        QCOMPARE(settings.autoRemoveDeleted(), false);
        QCOMPARE(settings.autoRemoveCompleted(), false);
        QCOMPARE(settings.autoRetryFailed(), true);
        QCOMPARE(settings.skipWebPages(), true);
        QCOMPARE(settings.useServerTime(), true);
        QCOMPARE(settings.maxConnections(), 16);
        QCOMPARE(settings.speedLimit(), 0);
        QCOMPARE(settings.interceptBrowser(), true);
        QCOMPARE(settings.startWithoutConfirmation(), false);
        QCOMPARE(settings.proxyEnabled(), false);
        QCOMPARE(settings.proxyURL(), QString());
    }

    // Values go in as typed variants here, not as text. A row ends in one of three ways: the value
    // is kept, it is clamped to a bound, or it is dropped for the default.
    void storedValuesLoad_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<QVariant>("loaded");
        QTest::newRow("theme Dark") << "theme" << QVariant("Dark") << QVariant("Dark");
        QTest::newRow("theme Light") << "theme" << QVariant("Light") << QVariant("Light");
        // Theme names are matched with their case: "dark" is not "Dark" and loads as Auto, just
        // like an unknown name.
        QTest::newRow("theme lower case ignored") << "theme" << QVariant("dark") << QVariant("Auto");
        QTest::newRow("theme unknown ignored") << "theme" << QVariant("Sepia") << QVariant("Auto");
        QTest::newRow("opacity above 1 clamped") << "windowOpacity" << QVariant(1.5) << QVariant(1.0);
        QTest::newRow("opacity within range") << "windowOpacity" << QVariant(0.35) << QVariant(0.35);
        // Only the upper side clamps. 1.5 becomes 1.0, but zero and below are not raised to some
        // minimum; they give the default 0.85.
        QTest::newRow("opacity negative") << "windowOpacity" << QVariant(-0.2) << QVariant(0.85);
        QTest::newRow("opacity zero") << "windowOpacity" << QVariant(0.0) << QVariant(0.85);
        QTest::newRow("connections 500 clamped") << "maxConnections" << QVariant(500) << QVariant(128);
        QTest::newRow("connections 128 kept") << "maxConnections" << QVariant(128) << QVariant(128);
        // Same rule as the opacity: 500 is cut to 128, while 0 and -3 are replaced by the default
        // 16.
        QTest::newRow("connections 0") << "maxConnections" << QVariant(0) << QVariant(16);
        QTest::newRow("connections -3") << "maxConnections" << QVariant(-3) << QVariant(16);
        // 0 stands for no limit and is also the default, so a negative limit ends there.
        QTest::newRow("speed limit negative is none") << "speedLimit" << QVariant(-7) << QVariant(0);
        QTest::newRow("speed limit kept") << "speedLimit" << QVariant(2048) << QVariant(2048);
        QTest::newRow("boolean") << "autoRetryFailed" << QVariant(false) << QVariant(false);
        QTest::newRow("proxy URL") << "proxyURL" << QVariant("http://proxy:3128") << QVariant("http://proxy:3128");
        QTest::newRow("folder URL") << "downloadFolder" << QVariant("file:///srv/files") << QVariant("file:///srv/files");
        QTest::newRow("folder absolute path") << "downloadFolder" << QVariant("/data/dl") << QVariant("file:///data/dl");
        const QString downloads = QUrl::fromLocalFile(TestEnvironment::setUp().downloadsDir()).toString();
        // The folder has to be local and absolute. A web URL and a relative path both fall back to
        // the default folder, written here in the form QUrl::toString() gives.
        QTest::newRow("folder web URL falls back") << "downloadFolder" << QVariant("https://example.org/dl") << QVariant(downloads);
        QTest::newRow("folder relative path falls back") << "downloadFolder" << QVariant("dl/here") << QVariant(downloads);
    }
    void storedValuesLoad()
    {
        QFETCH(QString, key);
        QFETCH(QVariant, stored);
        QFETCH(QVariant, loaded);
        // The value has to be stored before AppSettings is constructed, because construction is
        // what loads it; no separate load call follows.
        store().setValue(key, stored);
        AppSettings settings;
        // The key "theme" is read through the property "themeName"; the other keys in the table
        // share their property's name. The temporary from toLatin1() lives until the end of this
        // full expression, so its pointer is still valid inside property().
        QVariant value = settings.property(key == "theme" ? "themeName" : key.toLatin1().constData());
        if (key == "downloadFolder")
            value = value.toUrl().toString();
        // Both sides are compared as text, so the integer type behind a property does not have to
        // match that of the expected variant.
        QCOMPARE(value.toString(), loaded.toString());
    }

    // The settings file as a person or another program may leave it: every value comes back within
    // the range the settings window allows, and what cannot be read leaves the default.
    void settingsFileValuesAreClamped_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<QByteArray>("property");
        QTest::addColumn<QVariant>("loaded");
        // Turns plain literals into the column types, so that a row reads as name, line of the
        // file, property, expected value.
        const auto row = [](const char *name, const char *line, const char *property, const QVariant &loaded) {
            QTest::newRow(name) << QByteArray(line) << QByteArray(property) << loaded;
        };
        row("connections far above", "maxConnections=10000", "maxConnections", 128);
        row("connections at the bound", "maxConnections=128", "maxConnections", 128);
        // This is the largest signed 64-bit number. It still reads as a number and is clamped to
        // 128; the next row's value does not fit 64 bits, counts as unreadable and gives the
        // default 16.
        row("connections of 64 bits", "maxConnections=9223372036854775807", "maxConnections", 128);
        row("connections beyond 64 bits", "maxConnections=99999999999999999999", "maxConnections", 16);
        row("connections not a number", "maxConnections=many", "maxConnections", 16);
        // A fraction is not cut to 12; the whole value is refused and the default 16 stays.
        row("connections fraction", "maxConnections=12.5", "maxConnections", 16);
        row("connections negative", "maxConnections=-4", "maxConnections", 16);
        row("opacity far above", "windowOpacity=40", "windowOpacity", 1.0);
        // NaN has no place in any range and gives the default, while infinity in the next row
        // counts as above the range and becomes 1.0.
        row("opacity not a number", "windowOpacity=nan", "windowOpacity", 0.85);
        row("opacity infinite", "windowOpacity=inf", "windowOpacity", 1.0);
        row("opacity text", "windowOpacity=clear", "windowOpacity", 0.85);
        row("speed limit negative", "speedLimit=-100", "speedLimit", 0);
        row("speed limit too large for bytes per second", "speedLimit=9223372036854775807", "speedLimit",
            AppSettings::kMaxSpeedLimit);
        row("speed limit text", "speedLimit=fast", "speedLimit", 0);
        row("switch off", "autoRetryFailed=false", "autoRetryFailed", false);
        row("switch as number", "launchAtStartup=1", "launchAtStartup", true);
        // QVariant::toBool() would take any text other than empty, "0" or "false" as true, so
        // "perhaps" would switch this on. The two garbage rows use a switch that defaults to off
        // and one that defaults to on, to show that the default decides.
        row("switch garbage keeps the default off", "launchAtStartup=perhaps", "launchAtStartup", false);
        row("switch garbage keeps the default on", "interceptBrowser=nope", "interceptBrowser", true);
        const QString downloads = QUrl::fromLocalFile(TestEnvironment::setUp().downloadsDir()).toString();
        // The scheme is right but the path is relative, so this falls back like a plain relative
        // path.
        row("folder file URL without a path", "downloadFolder=file:relative/dir", "downloadFolder", downloads);
        row("folder absolute", "downloadFolder=/srv/dl", "downloadFolder", QString("file:///srv/dl"));
        // Unlike maxConnections, zero is raised to the lower bound here: 0 gives 1, 500 gives 20,
        // and text gives the default 3.
        row("active downloads zero", "maxActiveDownloads=0", "maxActiveDownloads", 1);
        row("active downloads too many", "maxActiveDownloads=500", "maxActiveDownloads", 20);
        row("active downloads text", "maxActiveDownloads=lots", "maxActiveDownloads", 3);
        // There is no hour 25, so the text is refused and the property reads 00:00.
        row("schedule start no time", "scheduleStart=25:00", "scheduleStart", QString("00:00"));
        row("schedule stop", "scheduleStop=07:30", "scheduleStop", QString("07:30"));
        // The unquoted comma makes QSettings read this line as a list of two entries, of which
        // only mon is kept.
        row("schedule days, unknown names left out", "scheduleDays=mon, funday", "scheduleDays", QString("mon"));
    }
    void settingsFileValuesAreClamped()
    {
        QFETCH(QByteArray, line);
        QFETCH(QByteArray, property);
        QFETCH(QVariant, loaded);
        const QString path = store().fileName();
        // Nothing may have been written yet, so the folder of the settings file can still be
        // absent and opening the file would fail.
        QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // Keys without a group belong to the [General] section of an INI file. Written past
        // QSettings, the values reach AppSettings as text and not as the typed variants of
        // storedValuesLoad().
        file.write("[General]\n" + line + "\n");
        // Closing flushes the buffered text, which has to be on disk before AppSettings reads it.
        file.close();

        AppSettings settings;
        QVariant value = settings.property(property.constData());
        if (property == "downloadFolder")
            value = value.toUrl().toString();
        QCOMPARE(value.toString(), loaded.toString());
    }

    // Fields whose defaults firstLaunchHasTheDefaults() states are set to something else here, so
    // one that is left out of saving or loading shows as a difference in the second object.
    void saveThenLoadReproducesEveryField()
    {
        AppSettings first;
        first.setTheme(AppSettings::AppTheme::light);
        first.setWindowOpacity(0.4);
        first.setLaunchAtStartup(true);
        first.setEnableStandaloneWindows(true);
        // The space and the non-ASCII letter have to survive being written as a URL and read back.
        first.setDownloadFolder(QUrl::fromLocalFile("/srv/with space/ü"));
        first.setAutoRemoveDeleted(true);
        first.setAutoRemoveCompleted(true);
        first.setAutoRetryFailed(false);
        first.setSkipWebPages(false);
        first.setUseServerTime(false);
        first.setMaxConnections(64);
        first.setSpeedLimit(2048);
        first.setInterceptBrowser(false);
        first.setStartWithoutConfirmation(true);
        first.setProxyEnabled(true);
        first.setProxyURL("socks5://127.0.0.1:9050");
        first.setMaxActiveDownloads(7);
        first.setScheduleEnabled(true);
        // A start later than the stop, 22:15 to 05:45, has to come back as given, not swapped or
        // refused.
        first.setScheduleStart("22:15");
        first.setScheduleStop("05:45");
        first.setScheduleDays({"sat", "sun"});
        first.saveSettings();
        // One key for each of the 21 setters called above. A new saved field needs a setter call
        // here and a higher count.
        QCOMPARE(store().allKeys().size(), 21);

        AppSettings second;
        const QMetaObject *meta = second.metaObject();
        // Starts at propertyOffset() to leave out what QObject declares itself, such as
        // objectName. Walking the meta object also takes in properties added later.
        for (int i = meta->propertyOffset(); i < meta->propertyCount(); ++i) {
            const char *name = meta->property(i).name();
            QCOMPARE(second.property(name), first.property(name));
        }
    }

    void assignmentsPublishOnlyChangesAndDoNotSave()
    {
        AppSettings settings;
        QSignalSpy spy(&settings, &AppSettings::maxConnectionsChanged);
        // 16 is already the current value, so no signal may follow.
        settings.setMaxConnections(16);
        QCOMPARE(spy.size(), 0);
        settings.setMaxConnections(32);
        QCOMPARE(spy.size(), 1);
        // Without saveSettings() the change stays in the object: the key is absent, and a fresh
        // AppSettings still loads 16.
        QVERIFY(!store().contains("maxConnections"));
        QCOMPARE(AppSettings().maxConnections(), 16);
    }
};

KESTRIFY_TEST_GUILESS_MAIN(AppSettingsTest)
#include "tst_appsettings.moc"
