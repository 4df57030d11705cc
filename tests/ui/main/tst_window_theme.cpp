// The windows take the light or dark look of the colour scheme worked out at launch: here
// the theme is Auto and the desktop answers light, so every view built in this process is
// light, also after the theme setting changes (that applies at the next launch).
#include "TestEnvironment.h"
#include "ViewHarness.h"
#include "ViewSingletonsFixture.h"
#include "settings/AppSettings.h"
#include "settings/ThemeManager.h"

#include <QQuickItem>
#include <QSettings>
#include <QTest>

class TestWindowTheme : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        // The settings of the launch hold "Auto" (an empty store); the desktop answers light.
        QSettings(QStringLiteral("Kestrify"), QStringLiteral("Kestrify")).clear();
        m_views = std::make_unique<ViewSingletonsFixture>([] { return std::optional(ThemeManager::ColorScheme::light); });
        QCOMPARE(m_views->settings.theme(), AppSettings::AppTheme::autoTheme);
    }
    void cleanupTestCase() { m_views.reset(); }

    void viewsFollowTheSchemeOfTheLaunch_data()
    {
        QTest::addColumn<QString>("view");
        QTest::addColumn<QString>("item");
        QTest::newRow("main window") << "ContentView" << "headerTitle";
        QTest::newRow("settings sheet") << "SettingsView" << "settingsHeader";
    }
    void viewsFollowTheSchemeOfTheLaunch()
    {
        QFETCH(QString, view);
        QFETCH(QString, item);
        // The desktop's light answer gives dark text, in both views; a later change of the
        // setting does not turn the look.
        for (const AppSettings::AppTheme later : {AppSettings::AppTheme::autoTheme, AppSettings::AppTheme::dark}) {
            m_views->settings.setTheme(later);
            ViewHarness harness(ViewHarness::moduleView(view));
            QVERIFY2(harness.isReady(), qPrintable(harness.errors()));
            QQuickItem *target = harness.item(item);
            QVERIFY(target);
            QObject *text = target->inherits("QQuickText") ? target : nullptr;
            if (!text) {
                for (QQuickItem *child : target->findChildren<QQuickItem *>()) {
                    if (child->inherits("QQuickText") && child->property("text").toString() == "Settings")
                        text = child;
                }
            }
            QVERIFY(text);
            const QColor colour = text->property("color").value<QColor>();
            QVERIFY2(colour.lightnessF() < 0.3, qPrintable(colour.name()));
        }
        QCOMPARE(m_views->theme.currentColorScheme(), ThemeManager::ColorScheme::light);
    }

private:
    std::unique_ptr<ViewSingletonsFixture> m_views;
};

KESTRIFY_TEST_MAIN(TestWindowTheme)
#include "tst_window_theme.moc"
