// The tray controller: its window, the clicks on the icon, the menu and its items, About and Quit.
#include "app/MenuBarController.h"
#include "app/PopoverWindow.h"
#include "TestEnvironment.h"
#include "TestHttpServer.h"
#include "engine/DownloadManager.h"
#include "engine/Log.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMessageBox>
#include <QQuickItem>
#include <QScreen>
#include <QSignalSpy>
#include <QTimer>
#include <QtTest>
#include <functional>
#include <memory>

using Reason = QSystemTrayIcon::ActivationReason;
// Lets a list of activation reasons be a test data column, for addColumn and QFETCH.
Q_DECLARE_METATYPE(QList<QSystemTrayIcon::ActivationReason>)

namespace {

// Runs `check` on the next popup or modal dialog to open, then closes it.
void whenNextPopupOpens(std::function<void(QWidget *)> check)
{
    // A menu or dialog runs its own event loop inside the call that opens it, so the test cannot
    // go on to close it. A timer still fires in that loop, and it looks for the popup every 20 ms.
    // It has no parent and deletes itself once it has found one.
    auto *timer = new QTimer;
    timer->setInterval(20);
    QObject::connect(timer, &QTimer::timeout, [timer, check] {
        // Menus count as popup widgets and dialogs as modal ones, so both are asked for, the popup
        // first.
        QWidget *popup = QApplication::activePopupWidget();
        if (!popup)
            popup = QApplication::activeModalWidget();
        if (!popup)
            return;
        // Stopped before the check runs, because closing the popup may process events and the
        // timer must not fire a second time. Deletion is deferred because this function, with the
        // captured check, belongs to the timer's own connection.
        timer->stop();
        timer->deleteLater();
        check(popup);
        if (auto *box = qobject_cast<QMessageBox *>(popup))
            box->button(QMessageBox::Ok)->click();
        else
            popup->close();
    });
    timer->start();
}

// Finds an item by its exact text and returns null when there is none. The menu owns the action,
// so the result is good only while the menu lives.
QAction *menuItem(QMenu &menu, const QString &title)
{
    for (QAction *action : menu.actions())
        if (action->text() == title)
            return action;
    return nullptr;
}

}  // namespace

// Each test gets a fresh controller from init(), with StubContent.qml as the window's content, and
// cleanup() destroys it again. The tests drive the controller by its own calls, menu actions and
// simulated clicks, then read the window's state and the properties set on its root item, such as
// showSettings and showAbout.
class TestMenuBarController : public QObject {
    Q_OBJECT
    std::unique_ptr<MenuBarController> controller;

    // Usable only while the controller has a window. After a quit popoverWindow() is null, so this
    // must not be called then.
    QQuickItem *root() const { return controller->popoverWindow()->rootObject(); }

private slots:
    void init()
    {
        controller = std::make_unique<MenuBarController>(QUrl::fromLocalFile(QFINDTESTDATA("StubContent.qml")));
        controller->setupMenuBar();
        // The tests use the window and its root item without checking for null. A failure here in
        // init() makes Qt Test skip the test function.
        QVERIFY(controller->popoverWindow());
        QVERIFY(root());
    }
    // Destroying the controller here keeps a window left visible by one test from being the next
    // one's starting state.
    void cleanup() { controller.reset(); }

    void windowIsCreatedHidden()
    {
        PopoverWindow *window = controller->popoverWindow();
        QVERIFY(!window->isVisible());
        QCOMPARE(window->title(), QStringLiteral("Kestrify"));
        QCOMPARE(window->size(), QSize(900, 600));
        QCOMPARE(window->minimumSize(), QSize(400, 300));
        QCOMPARE(window->maximumSize(), QSize(2000, 2000));
        QVERIFY(window->flags().testFlag(Qt::WindowStaysOnTopHint));
        QCOMPARE(window->color(), QColor(Qt::transparent));
        // A tool window (no taskbar entry) only while a tray shows the icon.
        QCOMPARE((window->flags() & Qt::WindowType_Mask) == Qt::Tool, controller->hasTray());
        QVERIFY(controller->statusItem());
        QCOMPARE(controller->statusItem()->toolTip(), QStringLiteral("Kestrify"));
        QVERIFY(!controller->statusItem()->icon().isNull());
    }

    // The row names count from 1 while the positions count from 0. An empty title stands for a
    // separator, which is how the test below tells separators from items.
    void menuItemsInOrder_data()
    {
        QTest::addColumn<int>("position");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QKeySequence>("shortcut");
        QTest::newRow("1") << 0 << "Add Download" << QKeySequence(Qt::CTRL | Qt::Key_N);
        QTest::newRow("2") << 1 << "" << QKeySequence();
        QTest::newRow("3") << 2 << "Show Kestrify" << QKeySequence(Qt::CTRL | Qt::Key_O);
        QTest::newRow("4") << 3 << "" << QKeySequence();
        QTest::newRow("5") << 4 << "Settings..." << QKeySequence(Qt::CTRL | Qt::Key_Comma);
        QTest::newRow("6") << 5 << "" << QKeySequence();
        QTest::newRow("7") << 6 << "About Kestrify" << QKeySequence();
        QTest::newRow("8") << 7 << "" << QKeySequence();
        QTest::newRow("9") << 8 << "Quit Kestrify" << QKeySequence(Qt::CTRL | Qt::Key_Q);
    }
    void menuItemsInOrder()
    {
        QFETCH(int, position);
        QFETCH(QString, title);
        QFETCH(QKeySequence, shortcut);
        std::unique_ptr<QMenu> menu = controller->buildMenu();
        // Checked before at(), which needs a valid index: the positions run from 0 to 8.
        QCOMPARE(menu->actions().size(), 9);
        QAction *action = menu->actions().at(position);
        QCOMPARE(action->isSeparator(), title.isEmpty());
        QCOMPARE(action->text(), title);
        QCOMPARE(action->shortcut(), shortcut);
    }

    // Add Download and Show Kestrify both toggle, so each has a row that shows and a row that
    // hides. Settings only ever shows, so both of its rows end with a visible window.
    void menuItemsToggleTheWindow_data()
    {
        QTest::addColumn<QString>("item");
        QTest::addColumn<bool>("visibleBefore");
        QTest::addColumn<bool>("visibleAfter");
        QTest::addColumn<bool>("settingsOpen");
        QTest::newRow("Add Download shows") << "Add Download" << false << true << false;
        QTest::newRow("Add Download hides") << "Add Download" << true << false << false;
        QTest::newRow("Show Kestrify shows") << "Show Kestrify" << false << true << false;
        QTest::newRow("Show Kestrify hides") << "Show Kestrify" << true << false << false;
        QTest::newRow("Settings shows the window with the sheet") << "Settings..." << false << true << true;
        QTest::newRow("Settings leaves a shown window shown") << "Settings..." << true << true << true;
    }
    void menuItemsToggleTheWindow()
    {
        QFETCH(QString, item);
        QFETCH(bool, visibleBefore);
        QFETCH(bool, visibleAfter);
        QFETCH(bool, settingsOpen);

        PopoverWindow *window = controller->popoverWindow();
        // The window starts hidden after init(), so a single toggle brings it to the shown state
        // the row asks for.
        if (visibleBefore) {
            controller->toggleWindow();
            QVERIFY(QTest::qWaitForWindowExposed(window));
        }
        // In place before the action is triggered, so that the message the click logs is captured.
        LogCapture log;
        std::unique_ptr<QMenu> menu = controller->buildMenu();
        QAction *action = menuItem(*menu, item);
        QVERIFY(action);
        action->trigger();
        // Menu actions run once the menu's own loop is over.
        QCoreApplication::processEvents();
        QTRY_COMPARE_WITH_TIMEOUT(window->isVisible(), visibleAfter, 30000);
        QCOMPARE(root()->property("showSettings").toBool(), settingsOpen);
        // Compares two booleans, so the log line must be there for Settings and must be absent for
        // the other items.
        QCOMPARE(log.contains(QStringLiteral("Settings clicked")), item == QLatin1String("Settings..."));
    }

    void clicksOnTheIcon_data()
    {
        QTest::addColumn<QList<Reason>>("clicks");
        QTest::addColumn<bool>("visible");
        QTest::addColumn<int>("menusOpened");
        QTest::newRow("left click shows") << QList<Reason>{QSystemTrayIcon::Trigger} << true << 0;
        QTest::newRow("second left click hides")
            << QList<Reason>{QSystemTrayIcon::Trigger, QSystemTrayIcon::Trigger} << false << 0;
        // The quick pair is given as Trigger followed by DoubleClick. Each must toggle, so the
        // window goes from hidden to shown and back to hidden; ignoring the second reason would
        // leave it shown.
        QTest::newRow("a quick pair of clicks toggles twice")
            << QList<Reason>{QSystemTrayIcon::Trigger, QSystemTrayIcon::DoubleClick} << false << 0;
        QTest::newRow("middle click does nothing") << QList<Reason>{QSystemTrayIcon::MiddleClick} << false << 0;
        QTest::newRow("right click opens the menu, window stays")
            << QList<Reason>{QSystemTrayIcon::Trigger, QSystemTrayIcon::Context} << true << 1;
        // Traced through: the first click shows the window, the menu leaves it shown, and the last
        // click hides it, with one menu counted.
        QTest::newRow("left click after the menu toggles again")
            << QList<Reason>{QSystemTrayIcon::Trigger, QSystemTrayIcon::Context, QSystemTrayIcon::Trigger}
            << false << 1;
    }
    void clicksOnTheIcon()
    {
        QFETCH(QList<Reason>, clicks);
        QFETCH(bool, visible);
        QFETCH(int, menusOpened);

        int menus = 0;
        for (Reason click : clicks) {
            // The watcher has to be armed before the click is handled, because handleClick() with
            // Context returns only after the menu has closed.
            if (click == QSystemTrayIcon::Context)
                whenNextPopupOpens([&menus](QWidget *popup) {
                    auto *menu = qobject_cast<QMenu *>(popup);
                    // A failed check returns from this lambda only, so the helper still closes the
                    // menu and the test does not hang. The count is raised last, after both checks
                    // have passed.
                    QVERIFY(menu);
                    QCOMPARE(menu->actions().size(), 9);
                    ++menus;
                });
            controller->handleClick(click);  // returns once the menu has closed
        }
        QCOMPARE(controller->popoverWindow()->isVisible(), visible);
        QCOMPARE(menus, menusOpened);
    }

    void clickBringsBackAMinimizedWindow()
    {
        PopoverWindow *window = controller->popoverWindow();
        controller->toggleWindow();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        window->showMinimized();
        // Minimizing goes through the window system and may take a while, so the click waits until
        // the state is reported.
        QTRY_VERIFY_WITH_TIMEOUT(window->windowStates().testFlag(Qt::WindowMinimized), 30000);
        controller->handleClick(QSystemTrayIcon::Trigger);
        // Qt reports a minimized window as visible, so a click that only toggled visibility would
        // hide it. Both checks are needed: still visible, and no longer minimized.
        QVERIFY(window->isVisible());
        QVERIFY(!window->windowStates().testFlag(Qt::WindowMinimized));
    }

    void shownWindowLiesOnTheScreen()
    {
        PopoverWindow *window = controller->popoverWindow();
        controller->toggleWindow();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        const QRect available = window->screen()->availableGeometry();
        // The frame geometry includes the title bar and borders, and the available area leaves out
        // panels and docks, so the decorations have to fit as well.
        QVERIFY2(available.contains(window->frameGeometry()),
                 qPrintable(QStringLiteral("%1 outside %2").arg(QDebug::toString(window->frameGeometry()), QDebug::toString(available))));
    }

    void closingHidesTheSameWindow()
    {
        // The window on its own, as the tray keeps it.
        PopoverWindow window(QUrl::fromLocalFile(QFINDTESTDATA("StubContent.qml")), false);
        // Kept to compare after the window is reopened: the same pointer means that the content
        // was not loaded anew.
        QQuickItem *content = window.rootObject();
        QSignalSpy closed(&window, &PopoverWindow::closedByUser);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // A marker value, lost if the content were rebuilt between closing and showing.
        content->setProperty("edits", 3);

        window.close();
        QVERIFY(!window.isVisible());
        QCOMPARE(closed.count(), 1);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QCOMPARE(window.rootObject(), content);
        QCOMPARE(content->property("edits").toInt(), 3);
    }

    void aboutOpensTheSheetInTheWindow_data()
    {
        QTest::addColumn<bool>("visibleBefore");
        QTest::newRow("window hidden") << false;
        QTest::newRow("window shown") << true;
    }
    void aboutOpensTheSheetInTheWindow()
    {
        QFETCH(bool, visibleBefore);
        PopoverWindow *window = controller->popoverWindow();
        // Toggles only when the window is not yet in the state the row asks for.
        if (window->isVisible() != visibleBefore)
            controller->toggleWindow();
        // Cleared first, so that a true value afterwards can only come from showAbout().
        root()->setProperty("showAbout", false);
        controller->showAbout();
        QVERIFY(root()->property("showAbout").toBool());
        QTRY_VERIFY(window->isVisible());
        // No modal alert of its own.
        QVERIFY(!QApplication::activeModalWidget());
        root()->setProperty("showAbout", false);
        // The window is visible by now in both rows, so one toggle must hide it.
        controller->toggleWindow();
        QTRY_VERIFY(!window->isVisible());
    }

    // Given the app's manager, the tray follows it: its tooltip sums up the running downloads, and
    // showing the window takes completed downloads whose file is gone off the list.
    void followsTheManagerItIsGiven()
    {
        // Declared before the manager and therefore destroyed after it, so the server is there for
        // as long as the manager lives.
        TestHttpServer files;
        const QByteArray body = testBytes(64 * 1024, 3);
        TestRoute plain;
        plain.body = body;
        files.setRoute("/gone.bin", plain);
        files.setRoute("/kept.bin", plain);
        // Runs until it is cancelled: half a minute at its pace.
        TestRoute slow;
        slow.body = testBytes(2 * 1024 * 1024, 4);
        slow.bytesPerSecond = 64 * 1024;
        files.setRoute("/slow.bin", slow);

        DownloadManager manager;
        EngineSettings settings = EngineSettings::defaults();
        settings.autoRemoveDeleted = true;
        // The lambda holds its own copy of the settings, so autoRemoveDeleted must be set before
        // this line.
        manager.setSettingsSource([settings] { return settings; });
        // The controller made by init() was set up without a manager. It is destroyed before its
        // replacement is built, so two tray icons never exist together, and the new one gets its
        // manager before setupMenuBar().
        controller.reset();
        controller = std::make_unique<MenuBarController>(QUrl::fromLocalFile(QFINDTESTDATA("StubContent.qml")));
        controller->setManager(&manager);
        controller->setupMenuBar();
        QSystemTrayIcon *icon = controller->statusItem();
        QCOMPARE(icon->toolTip(), QStringLiteral("Kestrify"));

        QSignalSpy finished(&manager, &DownloadManager::downloadFinished);
        QList<Download *> completed;
        for (const char *path : {"/gone.bin", "/kept.bin"}) {
            manager.addDownloadRequest(files.url(QString::fromLatin1(path)));
            // The downloads run one after the other: the count must reach 1, then 2. So the last
            // signal belongs to the path just added, and completed holds gone.bin first and
            // kept.bin second.
            QTRY_COMPARE_WITH_TIMEOUT(finished.count(), int(completed.size()) + 1, 30000);
            completed.append(finished.last().at(0).value<Download *>());
            QCOMPARE(completed.last()->status(), DownloadStatus::completed);
            QCOMPARE(sha256OfFile(completed.last()->destinationPath()), sha256OfBytes(body));
        }

        manager.addDownloadRequest(files.url("/slow.bin"));
        // Only the count and the dash are compared; the rest of the text is left open.
        QTRY_VERIFY2_WITH_TIMEOUT(icon->toolTip().startsWith(QStringLiteral("1 downloading \u2014 ")),
                                  qPrintable(icon->toolTip()), 30000);
        // The slow request was added last, and the test relies on the list keeping that order.
        manager.cancelDownload(manager.downloads().last());
        QTRY_COMPARE_WITH_TIMEOUT(icon->toolTip(), QStringLiteral("Kestrify"), 30000);

        QVERIFY(QFile::remove(completed.first()->destinationPath()));
        // Three downloads were listed and the cancelled one leaves. The one whose file was just
        // deleted still counts, because it goes only when the window is shown.
        QTRY_COMPARE_WITH_TIMEOUT(manager.downloads().size(), 2, 30000);
        controller->toggleWindow();
        QTRY_COMPARE_WITH_TIMEOUT(manager.downloads().size(), 1, 30000);
        QCOMPARE(manager.downloads().first(), completed.last());
        // The manager is a local and dies at the end of this function, while the controller is a
        // member that would live on until cleanup(). It is released here so that it never outlasts
        // the manager it was given.
        controller.reset();
    }

    void quitEndsTheEventLoop()
    {
        QSignalSpy quitting(qApp, &QCoreApplication::aboutToQuit);
        std::unique_ptr<QMenu> menu = controller->buildMenu();
        // A zero timer fires once exec() is running, so the quit reaches a live event loop. The
        // menu is held in a local because it owns the action and must last until then.
        QTimer::singleShot(0, menuItem(*menu, QStringLiteral("Quit Kestrify")), &QAction::trigger);
        QTimer::singleShot(30000, qApp, [] { QCoreApplication::exit(1); });  // a hung quit fails, not hangs
        // An ordinary quit returns 0, while the timeout above makes exec() return 1.
        QCOMPARE(QCoreApplication::exec(), 0);
        QCOMPARE(quitting.count(), 1);
        // The window goes with the quit, before the GUI does.
        QVERIFY(!controller->popoverWindow());
    }
};

// QMenu, QMessageBox and QSystemTrayIcon belong to Qt Widgets, so the test needs a QApplication
// and not just a QGuiApplication.
KESTRIFY_TEST_MAIN_WITH(TestMenuBarController, QTEST_QAPP_SETUP(QApplication))
#include "tst_menubarcontroller.moc"
