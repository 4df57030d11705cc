// The theme manager: the scheme table, the single computation from its sources, the shared instance.
#include "TestEnvironment.h"
#include "settings/AppSettings.h"
#include "settings/ThemeManager.h"

#include <QSettings>
#include <QtTest>

using Theme = AppSettings::AppTheme;
using Scheme = ThemeManager::ColorScheme;
using Answer = std::optional<Scheme>;

// Lets std::optional<Scheme> travel in a QVariant, which addColumn<Answer>() and QFETCH need.
Q_DECLARE_METATYPE(Answer)

class TestThemeManager : public QObject {
    Q_OBJECT

private slots:
    // Without a stored theme a new AppSettings starts at Auto, which
    // sharedInstanceTakesItsSourcesFromTheApp() depends on.
    void init() { QSettings(QStringLiteral("Kestrify"), QStringLiteral("Kestrify")).clear(); }

    // The last column counts how often the desktop is asked. A fixed theme decides by itself and
    // asks 0 times; Auto asks exactly once.
    void schemeTable_data()
    {
        QTest::addColumn<Theme>("theme");
        QTest::addColumn<Answer>("desktop");
        QTest::addColumn<Scheme>("expected");
        QTest::addColumn<int>("desktopQueries");

        QTest::newRow("light, desktop dark") << Theme::light << Answer(Scheme::dark) << Scheme::light << 0;
        QTest::newRow("light, desktop light") << Theme::light << Answer(Scheme::light) << Scheme::light << 0;
        // An empty Answer stands for a desktop that states no preference. It matters only under
        // Auto, where the last row falls back to dark.
        QTest::newRow("light, no answer") << Theme::light << Answer() << Scheme::light << 0;
        QTest::newRow("dark, desktop light") << Theme::dark << Answer(Scheme::light) << Scheme::dark << 0;
        QTest::newRow("dark, no answer") << Theme::dark << Answer() << Scheme::dark << 0;
        QTest::newRow("auto, desktop dark") << Theme::autoTheme << Answer(Scheme::dark) << Scheme::dark << 1;
        QTest::newRow("auto, desktop light") << Theme::autoTheme << Answer(Scheme::light) << Scheme::light << 1;
        QTest::newRow("auto, no answer") << Theme::autoTheme << Answer() << Scheme::dark << 1;
    }
    void schemeTable()
    {
        QFETCH(Theme, theme);
        QFETCH(Answer, desktop);
        QFETCH(Scheme, expected);
        QFETCH(int, desktopQueries);

        // The table is checked on the function first, apart from any object; below, a manager has
        // to reach the same result from its sources.
        QCOMPARE(ThemeManager::schemeFor(theme, desktop), expected);

        AppSettings settings;
        // The theme is set before the manager is built, since the manager does not follow later
        // changes.
        settings.setTheme(theme);
        int queries = 0;
        // Both variables are captured by reference, so the count reflects each call the manager
        // makes.
        ThemeManager manager(settings, [&] {
            ++queries;
            return desktop;
        });
        QCOMPARE(manager.currentColorScheme(), expected);
        // Checked after currentColorScheme() has been read, so a read that asked the desktop again
        // would show.
        QCOMPARE(queries, desktopQueries);
    }

    // The scheme is settled when the manager is built. Neither source may alter it afterwards, and
    // no signal may be sent.
    void laterChangesAreNotFollowed()
    {
        AppSettings settings;
        settings.setTheme(Theme::light);
        Answer desktop = Scheme::light;
        // The capture is by reference on purpose: the new answer set below would be seen if the
        // manager asked again.
        ThemeManager manager(settings, [&] { return desktop; });
        QSignalSpy changed(&manager, &ThemeManager::currentColorSchemeChanged);

        settings.setTheme(Theme::dark);
        desktop = Scheme::dark;
        QCOMPARE(manager.currentColorScheme(), Scheme::light);
        QCOMPARE(changed.count(), 0);
    }

    // The inner block destroys the first AppSettings before the second is made, so the theme can
    // pass between them only through the store.
    void savedThemeIsUsedAtTheNextStart()
    {
        {
            AppSettings before;
            before.setTheme(Theme::light);
            before.saveSettings();
        }
        AppSettings next;
        // The desktop answers dark, so a light result can come only from the saved theme.
        ThemeManager manager(next, [] { return Answer(Scheme::dark); });
        QCOMPARE(manager.currentColorScheme(), Scheme::light);
    }

    // setSources() is the one way here to recompute a manager that already exists. The settings
    // belong to qApp and not to this method, because the shared manager stays behind when it
    // returns.
    void sharedInstanceTakesItsSourcesFromTheApp()
    {
        // Created on first use with nothing to go by: dark, and the same object every time.
        ThemeManager &shared = ThemeManager::shared();
        QCOMPARE(&ThemeManager::shared(), &shared);
        QCOMPARE(shared.currentColorScheme(), Scheme::dark);

        // Settings from an empty store: theme "Auto", so the desktop's answer decides, once.
        auto *settings = new AppSettings(qApp);
        QCOMPARE(settings->theme(), Theme::autoTheme);
        QSignalSpy changed(&shared, &ThemeManager::currentColorSchemeChanged);
        int queries = 0;
        shared.setSources(*settings, [&queries] {
            ++queries;
            return Answer(Scheme::light);
        });
        QCOMPARE(shared.currentColorScheme(), Scheme::light);
        // Dark to light is a real change, so there is one signal. The spy was made before
        // setSources(), or it would have missed it.
        QCOMPARE(changed.count(), 1);
        QCOMPARE(queries, 1);
    }
};

KESTRIFY_TEST_GUILESS_MAIN(TestThemeManager)
#include "tst_thememanager.moc"
