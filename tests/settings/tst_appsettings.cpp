// The preferences: defaults, what a stored value loads as, and saving every field.
#include "TestEnvironment.h"
#include "settings/AppSettings.h"

#include <QSettings>
#include <QSignalSpy>

namespace {
QSettings store() { return QSettings("Kestrify", "Kestrify"); }
}

class AppSettingsTest : public QObject {
    Q_OBJECT
private slots:
    void init() { store().clear(); }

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

    void storedValuesLoad_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<QVariant>("loaded");
        QTest::newRow("theme Dark") << "theme" << QVariant("Dark") << QVariant("Dark");
        QTest::newRow("theme Light") << "theme" << QVariant("Light") << QVariant("Light");
        QTest::newRow("theme lower case ignored") << "theme" << QVariant("dark") << QVariant("Auto");
        QTest::newRow("theme unknown ignored") << "theme" << QVariant("Sepia") << QVariant("Auto");
        QTest::newRow("opacity above 1 kept") << "windowOpacity" << QVariant(1.5) << QVariant(1.5);
        QTest::newRow("opacity negative") << "windowOpacity" << QVariant(-0.2) << QVariant(0.85);
        QTest::newRow("opacity zero") << "windowOpacity" << QVariant(0.0) << QVariant(0.85);
        QTest::newRow("connections 500 kept") << "maxConnections" << QVariant(500) << QVariant(500);
        QTest::newRow("connections 0") << "maxConnections" << QVariant(0) << QVariant(16);
        QTest::newRow("connections -3") << "maxConnections" << QVariant(-3) << QVariant(16);
        QTest::newRow("speed limit unchecked") << "speedLimit" << QVariant(-7) << QVariant(-7);
        QTest::newRow("boolean") << "autoRetryFailed" << QVariant(false) << QVariant(false);
        QTest::newRow("proxy URL") << "proxyURL" << QVariant("http://proxy:3128") << QVariant("http://proxy:3128");
        QTest::newRow("folder URL") << "downloadFolder" << QVariant("file:///srv/files") << QVariant("file:///srv/files");
        QTest::newRow("folder absolute path") << "downloadFolder" << QVariant("/data/dl") << QVariant("file:///data/dl");
        const QString downloads = QUrl::fromLocalFile(TestEnvironment::setUp().downloadsDir()).toString();
        QTest::newRow("folder web URL falls back") << "downloadFolder" << QVariant("https://example.org/dl") << QVariant(downloads);
        QTest::newRow("folder relative path falls back") << "downloadFolder" << QVariant("dl/here") << QVariant(downloads);
    }
    void storedValuesLoad()
    {
        QFETCH(QString, key);
        QFETCH(QVariant, stored);
        QFETCH(QVariant, loaded);
        store().setValue(key, stored);
        AppSettings settings;
        QVariant value = settings.property(key == "theme" ? "themeName" : key.toLatin1().constData());
        if (key == "downloadFolder")
            value = value.toUrl().toString();
        QCOMPARE(value.toString(), loaded.toString());
    }

    void saveThenLoadReproducesEveryField()
    {
        AppSettings first;
        first.setTheme(AppSettings::AppTheme::light);
        first.setWindowOpacity(0.4);
        first.setLaunchAtStartup(true);
        first.setEnableStandaloneWindows(true);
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
        first.saveSettings();
        QCOMPARE(store().allKeys().size(), 16);

        AppSettings second;
        const QMetaObject *meta = second.metaObject();
        for (int i = meta->propertyOffset(); i < meta->propertyCount(); ++i) {
            const char *name = meta->property(i).name();
            QCOMPARE(second.property(name), first.property(name));
        }
    }

    void assignmentsPublishOnlyChangesAndDoNotSave()
    {
        AppSettings settings;
        QSignalSpy spy(&settings, &AppSettings::maxConnectionsChanged);
        settings.setMaxConnections(16);
        QCOMPARE(spy.size(), 0);
        settings.setMaxConnections(32);
        QCOMPARE(spy.size(), 1);
        QVERIFY(!store().contains("maxConnections"));
        QCOMPARE(AppSettings().maxConnections(), 16);
    }
};

KESTRIFY_TEST_GUILESS_MAIN(AppSettingsTest)
#include "tst_appsettings.moc"
