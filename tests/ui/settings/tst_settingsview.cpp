// The settings sheet as a user drives it: tabs, rows, switches, slider, number fields,
// chevrons, the proxy row, and the store written by every change a control makes.
#include "TestEnvironment.h"
#include "FolderChooser.h"
#include "settings/AppSettings.h"
#include "ViewSingletonsFixture.h"

#include <QDir>
#include <QLocale>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QSettings>
#include <QSignalSpy>
#include <QtQml/QQmlExtensionPlugin>
#include <QtTest>
#include <algorithm>
#include <memory>

// Drives the real settings sheet with mouse and keyboard events and checks three places: the live
// AppSettings object, what the controls show, and the persistent store. Each test builds a Sheet,
// which loads a new AppSettings from the store and shows it in its own window; items are then
// found by object name and clicked or typed into. Further AppSettings objects built during a test
// stand for a later launch. The store is emptied before each test row, so a key found in it was
// written by that row's own actions.
Q_IMPORT_QML_PLUGIN(Kestrify_UiPlugin)

namespace {

// Opens the store anew on each call. QSettings objects on the same location within one process see
// each other's changes, so a read here needs no sync after the sheet has saved.
QSettings store() { return QSettings(QStringLiteral("Kestrify"), QStringLiteral("Kestrify")); }

// QTest types whole strings only into widgets.
void typeText(QWindow *window, const QString &text)
{
    // Sends one key click per character. A character outside Latin-1 turns into 0 here, so test
    // texts must stay within that set, as the digits, separators and URLs below do.
    for (QChar c : text)
        QTest::keyClick(window, c.toLatin1());
}

// Searches the visual tree: items made by a Repeater have no object parent.
QQuickItem *findItem(QQuickItem *item, const QString &name)
{
    // Null in gives null out, so lookups can be nested, as in switchOf(find(name)), with a single
    // check at the end.
    if (!item)
        return nullptr;
    if (item->objectName() == name)
        return item;
    // Goes depth first and returns the first match, so a name used in several rows must be
    // searched for from its own row, not from the root.
    for (QQuickItem *child : item->childItems())
        if (QQuickItem *found = findItem(child, name))
            return found;
    return nullptr;
}

// A settings sheet on its own window over a fresh settings instance loaded from the store.
class Sheet {
public:
    // Clicks need an exposed window and a loaded page, so the constructor waits for both and
    // records the outcome in ready. It cannot fail the test itself, since a QVERIFY here would
    // only leave the constructor; each test therefore checks ready before anything else.
    Sheet() : settings(std::make_unique<AppSettings>())
    {
        view.setInitialProperties({{"settings", QVariant::fromValue<QObject *>(settings.get())}});
        view.setSource(QUrl(QStringLiteral("qrc:/Kestrify/Ui/SettingsView.qml")));
        if (view.status() != QQuickView::Ready)
            qWarning() << view.errors();
        view.show();
        ready = view.status() == QQuickView::Ready && QTest::qWaitForWindowExposed(&view) && page();
    }

    QQuickItem *root() const { return view.rootObject(); }

    QQuickItem *find(const QString &name) const { return findItem(root(), name); }

    // Asks the body for its current page on each call, so the answer follows a tab change. It is
    // null when the body is not found or holds no page.
    QQuickItem *page() const
    {
        QQuickItem *body = find("settingsBody");
        return body ? qvariant_cast<QQuickItem *>(body->property("page")) : nullptr;
    }

    // The page's rows as seen on screen, top to bottom.
    QList<QQuickItem *> rows() const
    {
        // A row is a visible direct child of the page that has a title property. Rows hidden by
        // their switch, such as the proxy URL, are left out, which lets tests count what the user
        // sees.
        QList<QQuickItem *> result;
        if (!page())
            return result;
        for (QQuickItem *child : page()->childItems())
            if (child->isVisible() && child->property("title").isValid())
                result << child;
        // The order of childItems is not the order on screen, so rows are sorted by y. A row that
        // has just appeared takes its right place here only after the layout has positioned it.
        std::sort(result.begin(), result.end(), [](QQuickItem *a, QQuickItem *b) { return a->y() < b->y(); });
        return result;
    }

    // Scrolls the body so that the item is on screen.
    void reveal(QQuickItem *item)
    {
        // Works through two levels of contentItem: the body's is the flickable, and the
        // flickable's is the item that moves when scrolling. Positions mapped into the moving item
        // do not depend on the current contentY.
        QQuickItem *body = find("settingsBody");
        // QVERIFY needs a function returning void and on failure leaves only that function, which
        // is why the acting helpers return nothing. The failure is recorded, but the calling test
        // goes on.
        QVERIFY(body);
        auto *flickable = qvariant_cast<QQuickItem *>(body->property("contentItem"));
        QVERIFY(flickable);
        QQuickItem *content = qvariant_cast<QQuickItem *>(flickable->property("contentItem"));
        const QPointF top = item->mapToItem(content, QPointF(0, 0));
        const double maxY = std::max(0.0, flickable->property("contentHeight").toDouble() - flickable->height());
        // Puts the item's lower edge 10 above the bottom of the view, within the scroll range. An
        // item at 500 with height 40, in a view 400 high over 600 of content, gives 500 + 40 - 400
        // + 10 = 150, below the maximum of 200.
        const double wanted = std::clamp(top.y() + item->height() - flickable->height() + 10, 0.0, maxY);
        // An item already in full view is left where it is, so the page does not jump between
        // clicks.
        if (top.y() - flickable->property("contentY").toDouble() < 0 ||
            top.y() + item->height() - flickable->property("contentY").toDouble() > flickable->height())
            flickable->setProperty("contentY", wanted);
    }

    // The default point's negative x stands for the item's centre, so callers can aim only at
    // points with x of 0 or more. The position is mapped to the scene after reveal(), because
    // scrolling moves the item.
    void click(QQuickItem *item, QPointF at = {-1, -1})
    {
        QVERIFY(item);
        reveal(item);
        if (at.x() < 0)
            at = QPointF(item->width() / 2, item->height() / 2);
        QTest::mouseClick(&view, Qt::LeftButton, {}, item->mapToScene(at).toPoint());
    }

    void selectTab(int index)
    {
        // Near the tab's left end, away from its title.
        QQuickItem *tab = find(QStringLiteral("tab%1").arg(index));
        QVERIFY(tab);
        click(tab, QPointF(4, tab->height() - 4));
    }

    // Replaces a field's text and commits it with Return.
    void type(QQuickItem *field, const QString &text)
    {
        QVERIFY(field);
        click(field);
        // Without focus the keys would go to another item, and the later checks would fail for a
        // misleading reason.
        QVERIFY(field->hasActiveFocus());
        // Selects the old text so that typing replaces it; otherwise "64" typed into a field
        // showing 16 would be mixed with the old digits.
        QTest::keyClick(&view, Qt::Key_A, Qt::ControlModifier);
        typeText(&view, text);
        QTest::keyClick(&view, Qt::Key_Return);
    }

    // Switches in different rows share one object name, so the search starts at the row.
    QQuickItem *switchOf(QQuickItem *row) const { return findItem(row, QStringLiteral("switch")); }

    // Members are destroyed in reverse order of declaration. Kept above the view, the settings are
    // still there while the QML bound to them is torn down.
    std::unique_ptr<AppSettings> settings;  // outlives the view
    QQuickView view;
    bool ready = false;
};

QStringList names(const QList<QQuickItem *> &items)
{
    QStringList result;
    for (QQuickItem *item : items)
        result << item->objectName();
    return result;
}

}  // namespace

// Qt Test runs the private slots in order, calling init before each test and before each of its
// data rows. The fixture is a member, so it exists before the first sheet is loaded and stays for
// the whole run.
class TestSettingsView : public QObject {
    Q_OBJECT
    // What the views' singletons stand for, as the app provides them.
    ViewSingletonsFixture m_views;


private slots:
    // Fixes the grouping separator, so that "1,000" typed and "2,500" shown mean the same whatever
    // the machine's locale.
    void initTestCase() { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }
    void init()
    {
        // Gives each row the default settings and an empty store. The checks that a key is absent,
        // or that nothing was written, rest on this.
        QSettings s = store();
        s.clear();
        s.sync();
    }

    void pages_data()
    {
        // The three lists run in parallel, one entry per row in screen order, and an empty
        // subtitle means that its item is hidden. Rows that depend on a switch, the schedule's
        // times and days and the proxy URL, are missing because those switches are off by default.
        QTest::addColumn<int>("tab");
        QTest::addColumn<QStringList>("rowNames");
        QTest::addColumn<QStringList>("titles");
        QTest::addColumn<QStringList>("subtitles");

        QTest::newRow("General") << 0
            << QStringList{"launchAtStartup", "theme", "windowOpacity", "enableStandaloneWindows"}
            << QStringList{"Launch at Startup", "Theme", "Window Opacity", "Standalone Windows"}
            << QStringList{"Start in menu bar", "Appearance", "85%", "Separate window per download"};
        QTest::newRow("Downloads") << 1
            << QStringList{"downloadFolder", "autoRemoveDeleted", "autoRemoveCompleted", "autoRetryFailed",
                           "skipWebPages", "useServerTime", "maxConnections", "maxActiveDownloads", "scheduleEnabled"}
            << QStringList{"Download Folder", "Auto-remove Deleted Files", "Auto-remove Completed",
                           "Auto-retry Failed", "Skip Web Pages", "Use Server Time", "Max Connections",
                           "Max Active Downloads", "Schedule"}
            << QStringList{"", "", "", "", "", "", "Per download (1-128)", "At once; the rest wait in the queue (1-20)",
                           "Queued downloads run only in this window"};
        QTest::newRow("Network") << 2
            << QStringList{"interceptBrowser", "startWithoutConfirmation", "speedLimit", "proxyEnabled"}
            << QStringList{"Browser Integration", "Start Without Confirmation", "Speed Limit", "Enable Proxy"}
            << QStringList{"Intercept downloads", "", "0 = unlimited (KB/s)", ""};
    }
    void pages()
    {
        QFETCH(int, tab);
        QFETCH(QStringList, rowNames);
        QFETCH(QStringList, titles);
        QFETCH(QStringList, subtitles);

        Sheet sheet;
        QVERIFY(sheet.ready);
        QCOMPARE(sheet.root()->property("selectedTab").toInt(), 0);
        // The first tab must be selected without a click, so General is checked in the state the
        // sheet opens in.
        if (tab != 0)
            sheet.selectTab(tab);
        QCOMPARE(sheet.root()->property("selectedTab").toInt(), tab);
        for (int i = 0; i < 3; ++i)
            QCOMPARE(sheet.find(QStringLiteral("tab%1").arg(i))->property("isSelected").toBool(), i == tab);

        const QList<QQuickItem *> rows = sheet.rows();
        // Also guards the loop below: a differing number of rows ends the test here, before titles
        // or subtitles could be indexed past their end.
        QCOMPARE(names(rows), rowNames);
        for (int i = 0; i < rows.size(); ++i) {
            QCOMPARE(rows[i]->property("title").toString(), titles[i]);
            QCOMPARE(rows[i]->property("subtitle").toString(), subtitles[i]);
            QQuickItem *subtitle = findItem(rows[i], QStringLiteral("subtitle"));
            QCOMPARE(subtitle->isVisible(), !subtitles[i].isEmpty());
            // Rows stretch to the page's width.
            QCOMPARE(rows[i]->width(), sheet.page()->width());
        }
        QVERIFY2(store().allKeys().isEmpty(), "showing a page writes nothing");
    }

    void switches_data()
    {
        QTest::addColumn<int>("tab");
        // One name serves three purposes: the row's object name, the AppSettings property and the
        // key in the store. A new switch can join this table only if all three agree.
        QTest::addColumn<QString>("field");
        QTest::newRow("launch at startup") << 0 << "launchAtStartup";
        QTest::newRow("standalone windows") << 0 << "enableStandaloneWindows";
        QTest::newRow("auto-remove deleted") << 1 << "autoRemoveDeleted";
        QTest::newRow("auto-remove completed") << 1 << "autoRemoveCompleted";
        QTest::newRow("auto-retry failed") << 1 << "autoRetryFailed";
        QTest::newRow("skip web pages") << 1 << "skipWebPages";
        QTest::newRow("use server time") << 1 << "useServerTime";
        QTest::newRow("schedule") << 1 << "scheduleEnabled";
        QTest::newRow("browser integration") << 2 << "interceptBrowser";
        QTest::newRow("start without confirmation") << 2 << "startWithoutConfirmation";
        QTest::newRow("enable proxy") << 2 << "proxyEnabled";
    }
    void switches()
    {
        QFETCH(int, tab);
        QFETCH(QString, field);

        Sheet sheet;
        QVERIFY(sheet.ready);
        sheet.selectTab(tab);
        QQuickItem *toggle = sheet.switchOf(sheet.find(field));
        QVERIFY(toggle);
        // The defaults differ between switches, so the checks compare with the starting value
        // instead of a fixed true or false.
        const bool before = sheet.settings->property(qPrintable(field)).toBool();
        QCOMPARE(toggle->property("checked").toBool(), before);

        sheet.click(toggle);
        QCOMPARE(sheet.settings->property(qPrintable(field)).toBool(), !before);
        QCOMPARE(toggle->property("checked").toBool(), !before);
        // Saved at once: a fresh instance on the same store, as at the next launch, has it.
        QVERIFY2(store().contains(field), "a switch writes the store");
        QCOMPARE(AppSettings().property(qPrintable(field)).toBool(), !before);

        // The switch follows the setting when it changes elsewhere; that change is not a control's.
        sheet.settings->setProperty(qPrintable(field), before);
        QCOMPARE(toggle->property("checked").toBool(), before);
        QCOMPARE(AppSettings().property(qPrintable(field)).toBool(), !before);

        // With a switch that starts off, the store holds on from the first click while the live
        // value was just set back to off. This click makes both on; the next one turns both off,
        // which shows that a click still saves after the outside change.
        sheet.click(toggle);
        QCOMPARE(AppSettings().property(qPrintable(field)).toBool(), !before);
        sheet.click(toggle);
        QCOMPARE(AppSettings().property(qPrintable(field)).toBool(), before);
    }

    // The schedule's times and days show only while it is on; each change is saved at once, and
    // text that is no time leaves the time as it was.
    void scheduleRowsFollowTheSwitch()
    {
        Sheet sheet;
        QVERIFY(sheet.ready);
        sheet.selectTab(1);
        // The hidden rows exist in the tree and can be found, so visibility is what tells whether
        // the schedule is on.
        QVERIFY(!sheet.find("scheduleTimes")->isVisible());
        QVERIFY(!sheet.find("scheduleDays")->isVisible());
        sheet.click(sheet.switchOf(sheet.find("scheduleEnabled")));
        QTRY_VERIFY(sheet.find("scheduleTimes")->isVisible());
        QVERIFY(sheet.find("scheduleDays")->isVisible());

        // The rows just appeared: the keyboard reaches the fields wherever the layout put them.
        const auto typeInto = [&](const char *name, const QString &text) {
            QQuickItem *field = sheet.find(name);
            field->forceActiveFocus();
            // Focus may arrive only after further events, so this polls. In the lambda a failure
            // leaves just the lambda.
            QTRY_VERIFY(field->hasActiveFocus());
            QTest::keyClick(&sheet.view, Qt::Key_A, Qt::ControlModifier);
            typeText(&sheet.view, text);
            QTest::keyClick(&sheet.view, Qt::Key_Return);
        };
        // The accepted time is brought into two-digit form, and both the store and the field must
        // show 01:30, not the text as typed.
        typeInto("scheduleStartField", "1:30");
        QCOMPARE(AppSettings().scheduleStart(), QStringLiteral("01:30"));
        QCOMPARE(sheet.find("scheduleStartField")->property("text").toString(), QStringLiteral("01:30"));
        // No day has an hour 25, so the default stop time 06:00 stays and replaces the typed text
        // in the field.
        typeInto("scheduleStopField", "25:00");
        QCOMPARE(AppSettings().scheduleStop(), QStringLiteral("06:00"));
        QCOMPARE(sheet.find("scheduleStopField")->property("text").toString(), QStringLiteral("06:00"));

        QQuickItem *sunday = sheet.find("scheduleDay_sun");
        // Invokes clicked by name instead of using the mouse, so it does not matter where the
        // layout has put the button.
        QVERIFY(QMetaObject::invokeMethod(sunday, "clicked"));
        // All seven days are on by default. The first click takes Sunday out and leaves the others
        // in week order; the second brings it back, for seven again.
        QCOMPARE(AppSettings().scheduleDays(), (QStringList{"mon", "tue", "wed", "thu", "fri", "sat"}));
        QVERIFY(!sunday->property("prominent").toBool());
        QVERIFY(QMetaObject::invokeMethod(sunday, "clicked"));
        QCOMPARE(AppSettings().scheduleDays().size(), 7);
    }

    void themeIsStoredWhenPicked()
    {
        Sheet sheet;
        QVERIFY(sheet.ready);
        QQuickItem *dark = sheet.find("segmentDark");
        QCOMPARE(sheet.find("segmentAuto")->property("selected").toBool(), true);
        sheet.click(dark);
        QCOMPARE(sheet.settings->theme(), AppSettings::AppTheme::dark);
        QCOMPARE(dark->property("selected").toBool(), true);
        // The store keeps the theme as its display name, "Dark", not as the enum's number.
        QCOMPARE(store().value("theme").toString(), QStringLiteral("Dark"));
        // One change writes the complete set of settings, not just the key that changed. A setting
        // added to or removed from the store changes this count, here and in opacitySlider.
        QCOMPARE(store().allKeys().size(), 21);

        // The opacity keeps its own save point on this page.
        QQuickItem *slider = sheet.find("opacitySlider");
        // The middle of the track is 0.5. The theme is read again afterwards, since this second
        // save rewrites that key too and must not bring back the old choice.
        sheet.click(slider, QPointF(slider->width() / 2, slider->height() / 2));
        QCOMPARE(sheet.settings->windowOpacity(), 0.5);
        QCOMPARE(store().value("theme").toString(), QStringLiteral("Dark"));
        QCOMPARE(store().value("windowOpacity").toDouble(), 0.5);
    }

    void opacitySlider_data()
    {
        QTest::addColumn<QString>("gesture");
        QTest::addColumn<double>("opacity");
        QTest::addColumn<QString>("subtitle");
        // The clicks land one pixel inside the track's ends and still have to give 0 and 1, so the
        // value must be snapped to a step. The keyboard rows start from the default 0.85 and move
        // one step of 0.05, to 0.9 or 0.8.
        QTest::newRow("click at the left end") << "left" << 0.0 << "0%";
        QTest::newRow("click in the middle") << "middle" << 0.5 << "50%";
        QTest::newRow("click at the right end") << "right" << 1.0 << "100%";
        QTest::newRow("one step up with the keyboard") << "up" << 0.9 << "90%";
        QTest::newRow("one step down with the keyboard") << "down" << 0.8 << "80%";
    }
    void opacitySlider()
    {
        QFETCH(QString, gesture);
        QFETCH(double, opacity);
        QFETCH(QString, subtitle);

        Sheet sheet;
        QVERIFY(sheet.ready);
        QQuickItem *slider = sheet.find("opacitySlider");
        const double y = slider->height() / 2;
        if (gesture == "left")
            sheet.click(slider, QPointF(1, y));
        else if (gesture == "middle")
            sheet.click(slider, QPointF(slider->width() / 2, y));
        else if (gesture == "right")
            sheet.click(slider, QPointF(slider->width() - 1, y));
        else {
            // The arrow keys act on the focused item, and no click comes first, as that would
            // already change the value.
            slider->forceActiveFocus();
            QTest::keyClick(&sheet.view, gesture == "up" ? Qt::Key_Right : Qt::Key_Left);
        }

        QCOMPARE(sheet.settings->windowOpacity(), opacity);
        QCOMPARE(sheet.find("windowOpacity")->property("subtitle").toString(), subtitle);
        QVERIFY2(store().contains("windowOpacity"), "an opacity change writes the store");
        QCOMPARE(store().value("windowOpacity").toDouble(), opacity);
        // All settings go with it.
        QCOMPARE(store().allKeys().size(), 21);
    }

    void numberFields_data()
    {
        QTest::addColumn<int>("tab");
        QTest::addColumn<QString>("fieldName");
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("typed");
        // value and shown are the state after Return, and saved tells whether the store was
        // written at all. Typing "1,000" parses as 1000, is clamped to 128, shows as 128 and is
        // saved.
        QTest::addColumn<qint64>("value");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<bool>("saved");

        QTest::newRow("connections above the range") << 1 << "connectionsField" << "maxConnections" << "500"
                                                     << qint64(128) << "128" << true;
        QTest::newRow("connections grouped, above the range") << 1 << "connectionsField" << "maxConnections"
                                                              << "1,000" << qint64(128) << "128" << true;
        QTest::newRow("connections zero") << 1 << "connectionsField" << "maxConnections" << "0" << qint64(1)
                                          << "1" << true;
        QTest::newRow("connections negative") << 1 << "connectionsField" << "maxConnections" << "-3" << qint64(1)
                                              << "1" << true;
        QTest::newRow("connections in range") << 1 << "connectionsField" << "maxConnections" << "64"
                                              << qint64(64) << "64" << true;
        // Text that is no number leaves the setting at its default 16 and the field goes back to
        // showing it; nothing is written.
        QTest::newRow("connections not a number") << 1 << "connectionsField" << "maxConnections" << "many"
                                                  << qint64(16) << "16" << false;
        // Committing the number already set is no change, so the store stays empty.
        QTest::newRow("connections unchanged") << 1 << "connectionsField" << "maxConnections" << "16"
                                               << qint64(16) << "16" << false;
        QTest::newRow("speed limit grouped") << 2 << "speedField" << "speedLimit" << "2500" << qint64(2500)
                                             << "2,500" << true;
        // Unlike the connections, the speed limit has no lower bound here: -50 is kept, shown and
        // saved as typed.
        QTest::newRow("speed limit negative") << 2 << "speedField" << "speedLimit" << "-50" << qint64(-50)
                                              << "-50" << true;
        QTest::newRow("speed limit large") << 2 << "speedField" << "speedLimit" << "10,000,000"
                                           << qint64(10000000) << "10,000,000" << true;
        QTest::newRow("speed limit fraction") << 2 << "speedField" << "speedLimit" << "12.5" << qint64(0) << "0"
                                              << false;
    }
    void numberFields()
    {
        QFETCH(int, tab);
        QFETCH(QString, fieldName);
        QFETCH(QString, field);
        QFETCH(QString, typed);
        QFETCH(qint64, value);
        QFETCH(QString, shown);
        QFETCH(bool, saved);

        Sheet sheet;
        QVERIFY(sheet.ready);
        sheet.selectTab(tab);
        QQuickItem *input = sheet.find(fieldName);
        QVERIFY(input);
        sheet.type(input, typed);

        QCOMPARE(sheet.settings->property(qPrintable(field)).toLongLong(), value);
        QCOMPARE(input->property("text").toString(), shown);
        QCOMPARE(store().contains(field), saved);
        if (saved)
            QCOMPARE(store().value(field).toLongLong(), value);
    }

    void leavingAFieldCommitsIt_data()
    {
        QTest::addColumn<QString>("target");
        QTest::newRow("a click on another row") << "autoRetryFailed";
        QTest::newRow("a click on the header") << "settingsHeader";
        QTest::newRow("a click on another tab") << "tab0";
    }
    void leavingAFieldCommitsIt()
    {
        QFETCH(QString, target);
        Sheet sheet;
        QVERIFY(sheet.ready);
        sheet.selectTab(1);
        QQuickItem *field = sheet.find("connectionsField");
        sheet.click(field);
        QTest::keyClick(&sheet.view, Qt::Key_A, Qt::ControlModifier);
        typeText(&sheet.view, QStringLiteral("40"));
        // Typing alone must not change the setting; the 40 is still pending in the field and only
        // takes effect when the field is left.
        QCOMPARE(sheet.settings->maxConnections(), qint64(16));

        QQuickItem *elsewhere = sheet.find(target);
        QVERIFY(elsewhere);
        // Aims near the target's top left corner instead of its centre. For tab0 the same click
        // also leaves the page that owns the field, and the pending edit has to be committed all
        // the same.
        sheet.click(elsewhere, QPointF(8, 8));
        QCOMPARE(sheet.settings->maxConnections(), qint64(40));
        QCOMPARE(store().value("maxConnections").toLongLong(), qint64(40));
    }

    void chevrons_data()
    {
        // start is assigned directly to the settings object, and value and saved describe the
        // state after one click. At a bound the click changes nothing, so nothing is saved: 128
        // stays 128 going up, and 1 stays 1 going down.
        QTest::addColumn<qint64>("start");
        QTest::addColumn<QString>("button");
        QTest::addColumn<qint64>("value");
        QTest::addColumn<bool>("saved");
        QTest::newRow("up from the default") << qint64(16) << "connectionsUp" << qint64(17) << true;
        QTest::newRow("up to the bound") << qint64(127) << "connectionsUp" << qint64(128) << true;
        QTest::newRow("up at the bound does nothing") << qint64(128) << "connectionsUp" << qint64(128) << false;
        QTest::newRow("down from the default") << qint64(16) << "connectionsDown" << qint64(15) << true;
        QTest::newRow("down to the bound") << qint64(2) << "connectionsDown" << qint64(1) << true;
        QTest::newRow("down at the bound does nothing") << qint64(1) << "connectionsDown" << qint64(1) << false;
    }
    void chevrons()
    {
        QFETCH(qint64, start);
        QFETCH(QString, button);
        QFETCH(qint64, value);
        QFETCH(bool, saved);

        Sheet sheet;
        QVERIFY(sheet.ready);
        sheet.settings->setMaxConnections(start);  // before the page exists: no save point yet
        sheet.selectTab(1);
        sheet.click(sheet.find(button));
        QCOMPARE(sheet.settings->maxConnections(), value);
        // Values here stay at or below 128 and never need a grouping separator, so the plain
        // number matches the field's text.
        QCOMPARE(sheet.find("connectionsField")->property("text").toString(), QString::number(value));
        QCOMPARE(store().contains("maxConnections"), saved);
        if (saved)
            QCOMPARE(store().value("maxConnections").toLongLong(), value);
    }

    void savePointsBelongToTheirPage_data()
    {
        // The value is assigned to the settings object, not through a control, so the open page
        // alone decides what follows. With Downloads open, 500 connections become 128 and are
        // saved; with General open they stay 500 and the store stays empty. The opacity is
        // likewise saved only while General is open.
        QTest::addColumn<int>("tab");
        QTest::addColumn<QString>("field");
        QTest::addColumn<QVariant>("assigned");
        QTest::addColumn<QVariant>("kept");
        QTest::addColumn<bool>("saved");
        QTest::newRow("opacity on General") << 0 << "windowOpacity" << QVariant(0.3) << QVariant(0.3) << true;
        QTest::newRow("opacity on Downloads") << 1 << "windowOpacity" << QVariant(0.3) << QVariant(0.3) << false;
        QTest::newRow("connections on Downloads") << 1 << "maxConnections" << QVariant(500) << QVariant(128) << true;
        QTest::newRow("connections on General: not clamped")
            << 0 << "maxConnections" << QVariant(500) << QVariant(500) << false;
        QTest::newRow("connections on Network") << 2 << "maxConnections" << QVariant(0) << QVariant(0) << false;
    }
    void savePointsBelongToTheirPage()
    {
        QFETCH(int, tab);
        QFETCH(QString, field);
        QFETCH(QVariant, assigned);
        QFETCH(QVariant, kept);
        QFETCH(bool, saved);

        Sheet sheet;
        QVERIFY(sheet.ready);
        sheet.selectTab(tab);
        // This differs from the switches, whose settings are saved by a click and not by an
        // assignment, as the switches test shows.
        sheet.settings->setProperty(qPrintable(field), assigned);
        // Compared as doubles, so one test body serves both the fractional opacity and the whole
        // connection count.
        QCOMPARE(sheet.settings->property(qPrintable(field)).toDouble(), kept.toDouble());
        QCOMPARE(store().contains(field), saved);
        if (saved)
            QCOMPARE(store().value(field).toDouble(), kept.toDouble());
    }

    void proxyRowFollowsTheSwitch()
    {
        Sheet sheet;
        QVERIFY(sheet.ready);
        sheet.selectTab(2);
        QCOMPARE(sheet.rows().size(), 4);

        // The new row is visible before the layout has placed it, and rows() sorts by y, so the
        // order below is polled until it is right.
        sheet.click(sheet.switchOf(sheet.find("proxyEnabled")));
        QVERIFY(sheet.settings->proxyEnabled());
        // The column places the new row at its next layout pass.
        QTRY_COMPARE_WITH_TIMEOUT(names(sheet.rows()),
                                  QStringList({"interceptBrowser", "startWithoutConfirmation", "speedLimit",
                                               "proxyEnabled", "proxyURL"}),
                                  30000);
        QCOMPARE(sheet.rows().last()->property("title").toString(), QStringLiteral("Proxy URL"));

        QQuickItem *field = sheet.find("proxyField");
        QCOMPARE(field->property("placeholderText").toString(), QStringLiteral("http://proxy.example.com:8080"));
        sheet.click(field);
        typeText(&sheet.view, QStringLiteral("http://cache.lan:3128"));
        // The address reaches the live settings while it is being typed, before Return; the store
        // is checked only after Return.
        QCOMPARE(sheet.settings->proxyURL(), QStringLiteral("http://cache.lan:3128"));
        QTest::keyClick(&sheet.view, Qt::Key_Return);
        QVERIFY(!field->hasActiveFocus());

        QCOMPARE(store().value("proxyURL").toString(), QStringLiteral("http://cache.lan:3128"));
        QCOMPARE(store().value("proxyEnabled").toBool(), true);

        // Switching the proxy off hides the row but keeps its address, both live and in the store,
        // so switching it on again brings the address back.
        sheet.click(sheet.switchOf(sheet.find("proxyEnabled")));
        QTRY_COMPARE_WITH_TIMEOUT(sheet.rows().size(), 4, 30000);
        QCOMPARE(sheet.settings->proxyURL(), QStringLiteral("http://cache.lan:3128"));
        const AppSettings reloaded;
        QCOMPARE(reloaded.proxyEnabled(), false);
        QCOMPARE(reloaded.proxyURL(), QStringLiteral("http://cache.lan:3128"));
    }

    void closingLosesNothing()
    {
        Sheet sheet;
        QVERIFY(sheet.ready);
        // The signal is declared in QML and has no C++ member pointer, so the spy connects by its
        // text signature.
        QSignalSpy dismissed(sheet.root(), SIGNAL(dismissRequested()));
        sheet.click(sheet.switchOf(sheet.find("launchAtStartup")));
        sheet.click(sheet.find("segmentLight"));
        sheet.selectTab(2);
        sheet.type(sheet.find("speedField"), QStringLiteral("300"));

        sheet.click(sheet.find("closeButton"));
        // The close button only emits a request, and exactly once; taking the sheet away is left
        // to whoever presents it.
        QCOMPARE(dismissed.count(), 1);
        // The next launch finds every choice made.
        const AppSettings nextLaunch;
        QVERIFY(nextLaunch.launchAtStartup());
        QCOMPARE(nextLaunch.theme(), AppSettings::AppTheme::light);
        QCOMPARE(nextLaunch.speedLimit(), qint64(300));
    }

    void pageStateStartsFreshAfterASwitch()
    {
        Sheet sheet;
        QVERIFY(sheet.ready);
        sheet.selectTab(1);
        sheet.click(sheet.find("connectionsField"));
        QVERIFY(sheet.page()->property("isConnectionFieldFocused").toBool());
        sheet.selectTab(0);
        sheet.selectTab(1);
        // page() is called again instead of keeping the earlier pointer, so the check reads the
        // page the body holds after both tab changes.
        QVERIFY(!sheet.page()->property("isConnectionFieldFocused").toBool());
    }

    // The Downloads page's folder row: the current folder, and "Change…" through the desktop's
    // chooser (a stand-in here, as the app's is the portal or Qt's dialog); a choice is saved at once.
    void downloadFolderRow_data()
    {
        QTest::addColumn<QString>("answer");  // empty: the chooser is cancelled
        QTest::newRow("a folder is chosen") << QStringLiteral("/srv/media/films");
        QTest::newRow("the chooser is cancelled") << QString();
    }
    void downloadFolderRow()
    {
        QFETCH(QString, answer);
        QList<QUrl> askedAt;
        FolderChooser::Done pending;
        FolderChooser::setBackend([&](const QString &, const QUrl &current, FolderChooser::Done done) {
            askedAt.append(current);
            pending = std::move(done);
        });
        Sheet sheet;
        QVERIFY(sheet.ready);
        sheet.selectTab(1);
        const QUrl before = sheet.settings->downloadFolder();
        QQuickItem *path = sheet.find("downloadFolderPath");
        QVERIFY(path);
        // A folder below the home directory is shown with a tilde, so /home/user/Downloads reads
        // ~/Downloads.
        QCOMPARE(path->property("text").toString(),
                 before.toLocalFile().replace(QDir::homePath(), QStringLiteral("~")));

        QQuickItem *change = sheet.find("changeFolderButton");
        QVERIFY(change && change->isEnabled());
        sheet.click(change);
        // The chooser must open at the current folder, and only one request may have been made.
        QCOMPARE(askedAt, QList<QUrl>{before});
        // One chooser at a time.
        QVERIFY(!change->isEnabled());
        // Clicks the disabled button on purpose: a second request would replace pending and show
        // up in the count.
        sheet.click(change);
        QCOMPARE(askedAt.size(), 1);

        // A cancelled chooser answers with nullopt, not with an empty URL. Either answer must
        // enable the button again.
        pending(answer.isEmpty() ? std::nullopt : std::optional(QUrl::fromLocalFile(answer)));
        QVERIFY(change->isEnabled());
        if (answer.isEmpty()) {
            QCOMPARE(sheet.settings->downloadFolder(), before);
            // Cancelling leaves the whole store empty, not just the folder's key.
            QVERIFY(store().allKeys().isEmpty());
        } else {
            QCOMPARE(sheet.settings->downloadFolder(), QUrl::fromLocalFile(answer));
            QCOMPARE(path->property("text").toString(), answer);
            // Saved at once, read back from the file.
            QSettings written = store();
            // The folder is stored as URL text, not as a local path, so it is read back through
            // QUrl before comparing.
            QCOMPARE(QUrl(written.value("downloadFolder").toString()), QUrl::fromLocalFile(answer));
        }
        FolderChooser::setBackend({});
    }
};

KESTRIFY_TEST_MAIN(TestSettingsView)
#include "tst_settingsview.moc"
