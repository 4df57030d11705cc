// The window for screen readers and the keyboard. Every interactive element of each view
// (main window with its rows, the add, details, settings and about sheets) is read
// through QAccessible on the loaded scene and must carry its role and a name. Each
// sheet's Tab sequence is walked: every step lands on the expected control, shows the
// focus ring on the rendered image, and Space and Enter act on it. The shortcuts of the
// tray menu act in the window; the focused row's keys (Delete, the Menu key, Shift+F10)
// and its menu work from the keyboard alone.
#include "TestEnvironment.h"
#include "ViewHarness.h"
#include "WindowScenes.h"
#include "model/Download.h"
#include "ViewSingletonsFixture.h"

#include <QAccessible>
#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QPointer>
#include <QQuickItem>
#include <QSignalSpy>
#include <QTest>
#include <QtQuickTest/quicktest.h>
#include <memory>

// Drives the real window through keys, clicks and the accessibility tree, and compares what it
// finds with tables of expected roles, names and Tab stops. A test usually asks scene() for a
// fresh window in a named view, sends keys with press(), and then checks the focused item with
// matches() and its drawn ring with ringShown(); collect() flattens the accessible tree into a
// list of these role and name pairs. The windows are new each time, but the downloads in m_scenes
// are shared by all the tests, so a test that changes their bytes puts them back. Accessibility is
// switched on before the first window is loaded.
struct Element {
    QAccessible::Role role;
    QString name;
};
// The test tables carry lists of Element inside QVariant, so the type has to be known to the
// meta-type system.
Q_DECLARE_METATYPE(Element)

namespace {

// Decides which roles must have a name. A role outside this list is still collected, but an empty
// name on it is no failure.
bool isInteractive(QAccessible::Role role)
{
    switch (role) {
    case QAccessible::Button:
    case QAccessible::CheckBox:
    case QAccessible::RadioButton:
    case QAccessible::PageTab:
    case QAccessible::Slider:
    case QAccessible::EditableText:
    case QAccessible::ScrollBar:
    case QAccessible::ListItem:
    case QAccessible::SpinBox:
    case QAccessible::ComboBox:
    case QAccessible::Link:
    case QAccessible::Heading:  // not interactive, but read out: a heading without a name is noise
    case QAccessible::Indicator:
    case QAccessible::MenuItem:
    case QAccessible::ProgressBar:
    case QAccessible::AlertMessage:
        return true;
    default:
        return false;
    }
}

// Walks the tree depth first and appends each visible descendant, parent before children; the
// interface passed in is not itself added. Both lists are appended to and not cleared, so the
// caller passes empty ones. The depth limit of 64 ends the walk should the tree ever loop back on
// itself.
void collect(QAccessibleInterface *iface, QList<Element> &out, QStringList &unnamed, int depth = 0)
{
    if (!iface || depth > 64)
        return;
    for (int i = 0; i < iface->childCount(); ++i) {
        QAccessibleInterface *child = iface->child(i);
        // Skipping an invisible child skips its whole subtree, so controls of a hidden sheet are
        // neither found nor reported as unnamed.
        if (!child || child->state().invisible)
            continue;
        const QString name = child->text(QAccessible::Name);
        out.append({child->role(), name});
        // Trimmed, because a name of spaces alone tells a listener nothing.
        if (isInteractive(child->role()) && name.trimmed().isEmpty()) {
            // An interface need not have a QObject behind it; the report then leaves the class and
            // object name blank.
            QObject *object = child->object();
            unnamed.append(QStringLiteral("%1 (%2 %3)")
                               .arg(qAccessibleRoleString(child->role()),
                                    object ? QString::fromLatin1(object->metaObject()->className()) : QString(),
                                    object ? object->objectName() : QString()));
        }
        collect(child, out, unnamed, depth + 1);
    }
}

}  // namespace


// One instance runs all the tests. m_views is declared before m_scenes and so is built first and
// destroyed last; the windows are locals of the tests and are gone before either.
class TestAccessibility : public QObject {
    Q_OBJECT
    // What the views' singletons stand for, as the app provides them.
    ViewSingletonsFixture m_views;

private slots:
    // Qt Test calls initTestCase before the other slots, and fills a test's table from the slot
    // with the same name plus _data, so the two names must change together.
    void initTestCase();
    void everyInteractiveElementHasItsRoleAndName_data();
    void everyInteractiveElementHasItsRoleAndName();
    void tabSequenceShowsTheRingAndKeysAct_data();
    void tabSequenceShowsTheRingAndKeysAct();
    void rowReadsNameStatusAndProgress_data();
    void rowReadsNameStatusAndProgress();
    void standaloneWindowIsNamed();
    void closingASheetGivesTheFocusBack();
    void aClickShowsNoRing();
    void addSheetOpensWithItsFieldFocused();
    void spaceClosesSettingsOnlyWhenCloseShowsItsRing();
    void shortcutsOfTheTrayMenuActInTheWindow_data();
    void shortcutsOfTheTrayMenuActInTheWindow();
    void rowProgressBarReadsItsValue();
    void focusedRowKeys_data();
    void focusedRowKeys();
    void undoFromTheKeyboard();

private:
    // A window with one download in each state, showing the given view.
    std::unique_ptr<ViewHarness> scene(const QString &view);
    // Null when nothing has the active focus, so a caller that can meet that state checks before
    // using it.
    static QQuickItem *focused(ViewHarness &harness) { return harness.window().activeFocusItem(); }
    static bool matches(QQuickItem *item, const QString &step);
    static bool ringShown(ViewHarness &harness, QQuickItem *control);
    static void press(ViewHarness &harness, Qt::Key key, Qt::KeyboardModifiers modifiers = {});

    // Shared by every scene of the run. Its downloads keep their state from one test to the next.
    WindowScenes m_scenes;
};

void TestAccessibility::initTestCase()
{
    // Qt Quick controls supply part of their accessible data only while accessibility is active,
    // and in a test run there may be no screen reader to activate it.
    QAccessible::setActive(true);
}

// Loads ContentView and opens the named view on it. If the QML fails to load, the errors are
// printed and the harness is returned without a scene, for the caller to catch with isReady().
std::unique_ptr<ViewHarness> TestAccessibility::scene(const QString &view)
{
    auto harness = std::make_unique<ViewHarness>(ViewHarness::moduleView(QStringLiteral("ContentView")));
    if (!harness->isReady()) {
        qWarning("%s", qPrintable(harness->errors()));
        return harness;
    }
    m_scenes.open(*harness, harness->root(), view);
    return harness;
}

// Each list names elements that must be present, in no particular order; others may be there too.
// The test looks for presence and not for a count, so one Cancel entry is met by the button of any
// row.
void TestAccessibility::everyInteractiveElementHasItsRoleAndName_data()
{
    QTest::addColumn<QString>("view");
    QTest::addColumn<QList<Element>>("expected");
    using R = QAccessible::Role;

    QTest::newRow("main window, DOWNLOADING")
        << "main"
        << QList<Element>{{R::Button, "Add Download"}, {R::Button, "Settings"}, {R::PageTab, "DOWNLOADING"},
                          {R::PageTab, "COMPLETED"}, {R::PageTab, "QUEUE"}, {R::ListItem, "run.iso"},
                          {R::Button, "Pause"}, {R::Button, "Cancel"}, {R::Button, "Details"},
                          {R::ProgressBar, "Progress: 25 percent"}, {R::ListItem, "hold.zip"},
                          {R::Button, "Resume"}, {R::ListItem, "broken.mp4"}, {R::Button, "Retry"},
                          {R::Indicator, "Global speed: 0 B/s"}};
    // Only what this tab adds is listed; the header buttons and tabs are covered by the row above.
    QTest::newRow("main window, COMPLETED")
        << "completed" << QList<Element>{{R::ListItem, "done.dmg"}, {R::Button, "Details"}};
    QTest::newRow("main window, QUEUE") << "queue" << QList<Element>{{R::ListItem, "wait.pdf"}, {R::Button, "Details"}};
    QTest::newRow("add sheet") << "add"
                               << QList<Element>{{R::Button, "Close"}, {R::EditableText, "Download URL"},
                                                 {R::Button, "Cancel"}, {R::Button, "Start Download"}};
    QTest::newRow("settings, General")
        << "settings"
        << QList<Element>{{R::Button, "Close settings"}, {R::PageTab, "General"}, {R::PageTab, "Downloads"},
                          {R::PageTab, "Network"}, {R::CheckBox, "Launch at Startup"}, {R::RadioButton, "Light"},
                          {R::RadioButton, "Dark"}, {R::RadioButton, "Auto"}, {R::Slider, "Window Opacity"},
                          {R::CheckBox, "Standalone Windows"}};
    // Names are compared whole, so the ellipsis in the first one is part of what must be read out.
    QTest::newRow("settings, Downloads")
        << "settings-downloads"
        << QList<Element>{{R::Button, "Change\u2026"}, {R::CheckBox, "Auto-remove Deleted Files"}, {R::CheckBox, "Auto-remove Completed"},
                          {R::CheckBox, "Auto-retry Failed"}, {R::CheckBox, "Skip Web Pages"},
                          {R::CheckBox, "Use Server Time"}, {R::EditableText, "Max Connections"},
                          {R::Button, "More connections"}, {R::Button, "Fewer connections"}};
    QTest::newRow("settings, Network")
        << "settings-network"
        << QList<Element>{{R::CheckBox, "Browser Integration"}, {R::CheckBox, "Start Without Confirmation"},
                          {R::EditableText, "Speed Limit"}, {R::CheckBox, "Enable Proxy"}};
    QTest::newRow("details of a running download")
        << "details"
        << QList<Element>{{R::Button, "Close"}, {R::Button, "Copy source address"},
                          {R::Button, "Copy final address"}, {R::Button, "Pause"}, {R::Button, "Cancel"}};
    QTest::newRow("details of a failed download")
        << "details-failed" << QList<Element>{{R::Button, "Close"}, {R::Button, "Retry"}};
    QTest::newRow("about") << "about" << QList<Element>{{R::Button, "Close"}, {R::Button, "Project page"}};
    QTest::newRow("a running row's menu")
        << "menu"
        << QList<Element>{{R::MenuItem, "Open"}, {R::MenuItem, "Show in Folder"}, {R::MenuItem, "Copy Address"},
                          {R::MenuItem, "Pause"}, {R::MenuItem, "Cancel"}, {R::MenuItem, "Remove from List"}};
    // Only the entries that open the file are listed for done.dmg; the shared ones are checked
    // with the running row.
    QTest::newRow("a finished row's menu")
        << "menu-completed" << QList<Element>{{R::MenuItem, "Open"}, {R::MenuItem, "Show in Folder"}};
    QTest::newRow("Undo bar")
        << "undo" << QList<Element>{{R::AlertMessage, "Cancelled hold.zip"}, {R::Button, "Undo"}};
}

// Gathers the elements from the window's tree and from open menus into one list, then makes two
// checks: nothing that needs a name lacks one, and each expected pair is there.
void TestAccessibility::everyInteractiveElementHasItsRoleAndName()
{
    QFETCH(QString, view);
    QFETCH(QList<Element>, expected);

    auto harness = scene(view);
    QVERIFY(harness->isReady());
    QAccessibleInterface *window = QAccessible::queryAccessibleInterface(&harness->window());
    QVERIFY(window);
    QList<Element> found;
    QStringList unnamed;
    collect(window, found, unnamed);
    // An open menu's entries, each read on its own: this Qt gives the menu's popup no
    // accessible children, and a screen reader hears each entry as it is highlighted.
    QList<QObject *> menus;
    // Popups live in the overlay, a child of the window's content item. What the overlay holds are
    // the popups' visual items; the popup object is the parent of such an item.
    for (QQuickItem *layer : harness->window().contentItem()->childItems()) {
        if (layer->inherits("QQuickOverlay")) {
            for (QQuickItem *popupItem : layer->childItems())
                menus.append(popupItem->parent());
        }
    }
    for (QObject *menu : menus) {
        // Drops other kinds of popup, items without a parent, and menus that are not fully open.
        if (!menu || !menu->inherits("QQuickMenu") || !menu->property("opened").toBool())
            continue;
        // The search is recursive and also returns the parts inside each entry, so the class check
        // keeps the entries alone.
        for (QQuickItem *entry : menu->findChildren<QQuickItem *>()) {
            if (!entry->inherits("QQuickMenuItem"))
                continue;
            QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(entry);
            QVERIFY(iface);
            // Added to the same list as the tree's elements, so the checks below treat menu
            // entries like the rest.
            found.append({iface->role(), iface->text(QAccessible::Name)});
            if (iface->text(QAccessible::Name).trimmed().isEmpty())
                unnamed.append(QStringLiteral("menu entry ") + entry->objectName());
        }
    }

    QVERIFY2(unnamed.isEmpty(), qPrintable(QStringLiteral("without a name: ") + unnamed.join(", ")));
    for (const Element &wanted : expected) {
        // Role and name must match on the same element: a button with the right name does not
        // satisfy an expected check box.
        const bool present = std::any_of(found.cbegin(), found.cend(), [&](const Element &element) {
            return element.role == wanted.role && element.name == wanted.name;
        });
            // Prints all that was found before failing, so the log shows whether the name or the
            // role was off.
            if (!present) {
            for (const Element &element : found)
                qInfo() << qAccessibleRoleString(element.role) << element.name;
        }
        QVERIFY2(present, qPrintable(QStringLiteral("no %1 named \"%2\"").arg(qAccessibleRoleString(wanted.role), wanted.name)));
    }
}

bool TestAccessibility::matches(QQuickItem *item, const QString &step)
{
    // "name" or "name@context": the context is an ancestor's object name or its download's file name.
    const QString name = step.section(u'@', 0, 0);
    // Empty when the step has no @ sign; the object name then decides alone.
    const QString context = step.section(u'@', 1);
    if (!item || item->objectName() != name)
        return false;
    if (context.isEmpty())
        return true;
    // Starts at the item itself, because a download row carries its own download property.
    for (QQuickItem *up = item; up; up = up->parentItem()) {
        // The item's own name was compared above and does not count as its context.
        if (up != item && up->objectName() == context)
            return true;
        // The nearest download settles it either way: a button in run.iso's row fails for hold.zip
        // here without climbing further.
        if (auto *download = up->property("download").value<Download *>())
            return download->filename() == context;
    }
    return false;
}

// Judges the ring by the drawn picture and not by its properties alone. The control must have
// exactly one shown focusRing below it, and at least 60 percent of the sampled border pixels must
// be near the ring's colour.
bool TestAccessibility::ringShown(ViewHarness &harness, QQuickItem *control)
{
    // The lookup can return rings hidden by themselves or by an ancestor, so those are removed
    // before counting.
    QList<QQuickItem *> rings = harness.items(QStringLiteral("focusRing"), control);
    rings.erase(std::remove_if(rings.begin(), rings.end(), [](QQuickItem *ring) { return !ViewHarness::isShown(ring); }),
                rings.end());
    // None means no ring; more than one would leave it unclear which was measured.
    if (rings.size() != 1)
        return false;
    QQuickItem *ring = rings.first();
    // The border is a grouped property, so its colour is read from the object that property
    // returns.
    const QColor colour = ring->property("border").value<QObject *>()->property("color").value<QColor>();
    const QImage image = harness.grab();
    // A debugging aid: with the variable set, each call writes the picture to that path, so the
    // file ends up showing the last ring examined.
    if (qEnvironmentVariableIsSet("KESTRIFY_RING_IMAGE"))
        image.save(qEnvironmentVariable("KESTRIFY_RING_IMAGE"));
    // Scene coordinates are used directly as pixel positions below, which holds while the grabbed
    // image has one pixel per scene unit.
    const QRectF rect = ring->mapRectToScene(QRectF(0, 0, ring->width(), ring->height()));
    // Along the band the ring's border covers, the share of pixels drawn in its colour.
    int inColour = 0;
    int sampled = 0;
    // A point outside the image is left out of both counts, so a ring partly beyond the window's
    // edge is judged by the part that shows.
    auto sample = [&](int x, int y) {
        if (!image.rect().contains(x, y))
            return;
        ++sampled;
        const QColor pixel = image.pixelColor(x, y);
        // The sum of the differences in red, green and blue. Being off by 20, 20 and 19 gives 59
        // and still counts; 20 in each gives 60 and does not. This leaves room for smoothing at
        // the edges.
        const int distance = qAbs(pixel.red() - colour.red()) + qAbs(pixel.green() - colour.green())
                             + qAbs(pixel.blue() - colour.blue());
        if (distance < 60)
            ++inColour;
    };
    // The straight parts of its four edges (for a round ring, the middle of each), two
    // pixels deep from the outside in, as wide as the border is.
    const int left = qRound(rect.left());
    // The right edge lies one past the last pixel: with a left of 10 and a width of 32 it is 42,
    // and the last column is 41. The bottom edge works the same way.
    const int right = qRound(rect.right()) - 1;
    const int top = qRound(rect.top());
    const int bottom = qRound(rect.bottom()) - 1;
    const qreal corner = ring->property("radius").toReal();
    // Half the length of the straight part, less one pixel. A width of 40 with a radius of 8 gives
    // 20 - 8 - 1 = 11, so 23 columns are sampled. A circle 32 wide with a radius of 16 gives -1,
    // raised to 0, so just the middle column is.
    const int halfStraightX = qMax(0, int(rect.width() / 2 - corner) - 1);
    const int halfStraightY = qMax(0, int(rect.height() / 2 - corner) - 1);
    const int cx = qRound(rect.center().x());
    const int cy = qRound(rect.center().y());
    // Depth 0 is the outermost line of pixels and depth 1 the next one in, measured from all four
    // sides.
    for (int d = 0; d < 2; ++d) {
        for (int x = cx - halfStraightX; x <= cx + halfStraightX; ++x) {
            sample(x, top + d);
            sample(x, bottom - d);
        }
        for (int y = cy - halfStraightY; y <= cy + halfStraightY; ++y) {
            sample(left + d, y);
            sample(right - d, y);
        }
    }
    // Whole-number form of 60 percent: a circle gives 8 samples and needs 5, as 50 >= 48 while 40
    // is not. Without the first condition a ring with no samples would pass, since 0 >= 0.
    return sampled > 0 && inColour * 10 >= sampled * 6;
}

// Sends a press and a release to the window, which passes them to whatever item has the focus, or
// to a shortcut.
void TestAccessibility::press(ViewHarness &harness, Qt::Key key, Qt::KeyboardModifiers modifiers)
{
    QTest::keyClick(&harness.window(), key, modifiers);
}

// Each steps list starts at the first stop Tab reaches from the opened view and ends on that same
// stop again, which proves that the focus goes round and does not leave the view. The kinds list
// runs in parallel with it, one entry per step.
void TestAccessibility::tabSequenceShowsTheRingAndKeysAct_data()
{
    QTest::addColumn<QString>("view");
    QTest::addColumn<QStringList>("steps");
    // What Space and Enter do on each step: "click" (the control's clicked), "toggle",
    // "text" (a field: Space types), "slider" (Space and Enter leave it; arrows move it),
    // "row" (a download row: Space and Enter leave it as it is).
    QTest::addColumn<QStringList>("kinds");

    // done.dmg and wait.pdf have no stops here because they are listed under the other two tabs.
    QTest::newRow("main window")
        << "main"
        << QStringList{"addDownloadButton", "settingsButton", "tab0", "tab1", "tab2", "downloadRow@run.iso",
                       "pauseResumeButton@run.iso", "cancelButton@run.iso", "infoButton@run.iso",
                       "downloadRow@hold.zip", "pauseResumeButton@hold.zip", "cancelButton@hold.zip",
                       "infoButton@hold.zip", "downloadRow@broken.mp4", "pauseResumeButton@broken.mp4",
                       "cancelButton@broken.mp4", "infoButton@broken.mp4", "pauseAllButton", "resumeAllButton",
                       "addDownloadButton"}
        << QStringList{"click", "click", "click", "click", "click", "row", "click", "click", "click",
                       "row", "click", "click", "click", "row", "click", "click", "click", "click", "click", "click"};
    // Delete on hold.zip: the focus is on Undo, and Tab goes round the window to it again.
    QTest::newRow("main window with the Undo bar")
        << "undo"
        << QStringList{"pauseAllButton", "resumeAllButton", "addDownloadButton", "settingsButton", "tab0", "tab1",
                       "tab2", "downloadRow@run.iso", "pauseResumeButton@run.iso", "cancelButton@run.iso",
                       "infoButton@run.iso", "downloadRow@broken.mp4", "pauseResumeButton@broken.mp4",
                       "cancelButton@broken.mp4", "infoButton@broken.mp4", "undoButton", "pauseAllButton"}
        << QStringList{"click", "click", "click", "click", "click", "click", "click", "row", "click", "click", "click",
                       "row", "click", "click", "click", "click", "click"};
    // Begins at checksumField because the sheet opens with the focus already in urlField, which
    // therefore comes near the end of the round.
    QTest::newRow("add sheet")
        << "add" << QStringList{"checksumField", "sheetCancelButton", "startButton", "closeButton", "urlField", "checksumField"}
        << QStringList{"text", "click", "click", "click", "text", "text"};
    // This sheet opens with no focus, so the first Tab reaches closeButton. The three settings
    // pages share their first four stops and then go on to their own controls.
    QTest::newRow("settings, General")
        << "settings"
        << QStringList{"closeButton", "tab0", "tab1", "tab2", "switch@launchAtStartup", "segmentLight",
                       "segmentDark", "segmentAuto", "opacitySlider", "switch@enableStandaloneWindows",
                       "closeButton"}
        << QStringList{"click", "click", "click", "click", "toggle", "click", "click", "click", "slider",
                       "toggle", "click"};
    QTest::newRow("settings, Downloads")
        << "settings-downloads"
        << QStringList{"closeButton", "tab0", "tab1", "tab2", "changeFolderButton", "switch@autoRemoveDeleted",
                       "switch@autoRemoveCompleted", "switch@autoRetryFailed", "switch@skipWebPages",
                       "switch@useServerTime", "connectionsField", "connectionsUp", "connectionsDown",
                       "activeDownloadsField", "activeDownloadsUp", "activeDownloadsDown", "switch@scheduleEnabled",
                       "closeButton"}
        << QStringList{"click", "click", "click", "click", "click", "toggle", "toggle", "toggle", "toggle", "toggle",
                       "text", "click", "click", "text", "click", "click", "toggle", "click"};
    QTest::newRow("settings, Network")
        << "settings-network"
        << QStringList{"closeButton", "tab0", "tab1", "tab2", "switch@interceptBrowser",
                       "switch@startWithoutConfirmation", "speedField", "switch@proxyEnabled", "closeButton"}
        << QStringList{"click", "click", "click", "click", "toggle", "toggle", "text", "toggle", "click"};
    // A sheet's round never enters the window behind it: after cancelAction comes closeButton
    // again.
    QTest::newRow("details") << "details"
                             << QStringList{"closeButton", "copyUrlButton", "copyFinalUrlButton", "pauseAction",
                                            "cancelAction", "closeButton"}
                             << QStringList{"click", "click", "click", "click", "click", "click"};
    QTest::newRow("about") << "about" << QStringList{"closeButton", "projectLink", "closeButton"}
                           << QStringList{"click", "click", "click"};
}

// Runs in two passes: first one walk through all the stops in a single window, then each stop on
// its own with Space and with Enter.
void TestAccessibility::tabSequenceShowsTheRingAndKeysAct()
{
    QFETCH(QString, view);
    QFETCH(QStringList, steps);
    QFETCH(QStringList, kinds);
    // Both lists are read with the same index below, so a table row with a gap has to fail here
    // first.
    QCOMPARE(kinds.size(), steps.size());

    // The walk itself, once: every step lands where the table says and shows its ring.
    {
        // This window lives in its own block and is closed before the second pass opens others.
        auto harness = scene(view);
        QVERIFY(harness->isReady());
        for (int i = 0; i < steps.size(); ++i) {
            press(*harness, Qt::Key_Tab);
            QQuickItem *item = focused(*harness);
            // The item can be null when Tab leads nowhere; the message then says that nothing has
            // the focus.
            QVERIFY2(matches(item, steps[i]),
                     qPrintable(QStringLiteral("step %1: %2 has the focus, not %3")
                                    .arg(i)
                                    .arg(item ? item->objectName() + "/" + item->metaObject()->className() : "nothing",
                                         steps[i])));
            QVERIFY2(ringShown(*harness, item), qPrintable(QStringLiteral("no focus ring on ") + steps[i]));
        }
        // Backtab goes back the same way.
        press(*harness, Qt::Key_Backtab);
        // The walk ended on the last step, so one step back is the last but one: for the about
        // sheet's three steps that is index 1, projectLink.
        QVERIFY(matches(focused(*harness), steps[steps.size() - 2]));
    }

    // Space and Enter on each step, each on a fresh view (most of them change it).
    for (int i = 0; i < steps.size() - 1; ++i) {
        // The final step is left out of this pass because it repeats the first. The main window's
        // 20 steps therefore give 19 stops and 38 fresh windows.
        for (const Qt::Key key : {Qt::Key_Space, Qt::Key_Return}) {
            auto harness = scene(view);
            // Step i is reached by i + 1 presses, as the first Tab lands on step 0.
            for (int k = 0; k <= i; ++k)
                press(*harness, Qt::Key_Tab);
            QQuickItem *item = focused(*harness);
            QVERIFY(matches(item, steps[i]));
            const QString what = steps[i] + (key == Qt::Key_Space ? " Space" : " Enter");
            if (kinds[i] == "click") {
                // The spy is connected before the key goes out, and by signal name, since the
                // items are known here only as QQuickItem.
                QSignalSpy clicked(item, SIGNAL(clicked()));
                press(*harness, key);
                // Exactly one: a control that acted on both the press and the release would give
                // two.
                QVERIFY2(clicked.count() == 1, qPrintable(what));
            } else if (kinds[i] == "toggle") {
                const bool before = item->property("checked").toBool();
                QSignalSpy toggled(item, SIGNAL(toggled()));
                press(*harness, key);
                QVERIFY2(toggled.count() == 1, qPrintable(what));
                // The signal alone is not enough; the switch must also have changed its state.
                QVERIFY2(item->property("checked").toBool() != before, qPrintable(what));
            } else if (kinds[i] == "slider") {
                // Space and Enter must leave the value alone, and an arrow must then move it,
                // which shows that the slider really had the focus.
                const double before = item->property("value").toDouble();
                press(*harness, key);
                QCOMPARE(item->property("value").toDouble(), before);
                // Right in general, but Left from a value of 1, where there may be no room to go
                // further up.
                press(*harness, before < 1 ? Qt::Key_Right : Qt::Key_Left);
                QVERIFY2(item->property("value").toDouble() != before, qPrintable(what));
            } else if (kinds[i] == "row") {
                // The status is noted first because the key must neither pause nor resume the
                // download, open a sheet nor cancel the row.
                auto *download = item->property("download").value<Download *>();
                const DownloadStatus before = download->status();
                press(*harness, key);
                QVERIFY2(download->status() == before, qPrintable(what));
                QVERIFY2(!harness->root()->property("sheetShown").toBool(), qPrintable(what));
                // In the undo view the bar is up from the start, so it proves nothing about the
                // key there.
                QVERIFY2(!ViewHarness::isShown(harness->item("undoBar")) || view == "undo", qPrintable(what));
            } else if (kinds[i] == "text") {
                const QString before = item->property("text").toString();
                if (key == Qt::Key_Space) {
                    // The character sent is the digit 7, which has to change the text in number
                    // fields as well as in the others.
                    QTest::keyClick(&harness->window(), '7');
                    QVERIFY2(item->property("text").toString() != before, qPrintable(what));
                } else {
                    // Return in a field starts nothing and closes nothing.
                    press(*harness, key);
                    // The text steps in the tables all belong to a sheet, so a sheet must still be
                    // shown.
                    QVERIFY(harness->root()->property("sheetShown").toBool());
                }
            }
        }
    }
}

// The descriptions follow from the records in WindowScenes: 1000 of 4000 bytes is 25 percent, and
// queue position 1 reads as 1st. A failed row reads its error message in place of progress.
void TestAccessibility::rowReadsNameStatusAndProgress_data()
{
    QTest::addColumn<QString>("view");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("description");
    QTest::newRow("downloading") << "main" << "run.iso" << "1 KB / 4 KB, 25 percent";
    QTest::newRow("paused") << "main" << "hold.zip" << "Paused \u2022 25%";
    QTest::newRow("failed") << "main" << "broken.mp4" << "HTTP error 404";
    QTest::newRow("completed") << "completed" << "done.dmg" << "Completed \u2022 4 KB";
    QTest::newRow("queued") << "queue" << "wait.pdf" << "Queued \u2022 1st";
}

// Finds the row's accessible element by its role and name, then compares the description that is
// read after the name.
void TestAccessibility::rowReadsNameStatusAndProgress()
{
    QFETCH(QString, view);
    QFETCH(QString, name);
    QFETCH(QString, description);
    auto harness = scene(view);
    QAccessibleInterface *window = QAccessible::queryAccessibleInterface(&harness->window());
    // A breadth-first search: interfaces are taken from the front and their children added at the
    // back, so elements nearer the window are seen first.
    QList<QAccessibleInterface *> pending{window};
    QAccessibleInterface *row = nullptr;
    while (!pending.isEmpty() && !row) {
        QAccessibleInterface *iface = pending.takeFirst();
        for (int i = 0; i < iface->childCount(); ++i) {
            QAccessibleInterface *child = iface->child(i);
            if (!child)
                continue;
            // The role is part of the test because other elements, such as a label, may carry the
            // file name too.
            if (child->role() == QAccessible::ListItem && child->text(QAccessible::Name) == name)
                row = child;
            pending.append(child);
        }
    }
    QVERIFY(row);
    QCOMPARE(row->text(QAccessible::Description), description);

    // It follows the download: more bytes, a new percentage.
    if (name == "run.iso") {
        // The same download object feeds the row, so the change reaches the open window without
        // reloading anything.
        m_scenes.download(0)->setDownloadedBytes(3000);
        // At the next beat of the window's progress pulse.
        QTRY_COMPARE(row->text(QAccessible::Description), QStringLiteral("3 KB / 4 KB, 75 percent"));
        // Back to 25 percent, which later tests expect of the shared download.
        m_scenes.download(0)->setDownloadedBytes(1000);
    }
}

// Checks the small window for a single download with the same means as the main one: no unnamed
// elements, the expected ones present, and a ring on the first Tab stop.
void TestAccessibility::standaloneWindowIsNamed()
{
    // Loaded directly and not through scene(), because this view is not a ContentView and takes
    // its download as an initial property.
    ViewHarness harness(ViewHarness::moduleView(QStringLiteral("StandaloneDownloadView")),
                        {{"download", QVariant::fromValue(m_scenes.download(0))}}, QSize(380, 150));
    QVERIFY2(harness.isReady(), qPrintable(harness.errors()));
    QList<Element> found;
    QStringList unnamed;
    collect(QAccessible::queryAccessibleInterface(&harness.window()), found, unnamed);
    QVERIFY2(unnamed.isEmpty(), qPrintable(unnamed.join(", ")));
    // 1000 of 4000 bytes again gives the 25 percent in the bar's name.
    for (const Element &wanted : QList<Element>{{QAccessible::Button, "Pause"}, {QAccessible::Button, "Cancel"},
                                                {QAccessible::ProgressBar, "Progress: 25 percent"}}) {
        QVERIFY2(std::any_of(found.cbegin(), found.cend(),
                             [&](const Element &e) { return e.role == wanted.role && e.name == wanted.name; }),
                 qPrintable(wanted.name));
    }
    // Its buttons are reached by Tab too.
    press(harness, Qt::Key_Tab);
    QCOMPARE(focused(harness)->objectName(), QStringLiteral("pauseResumeButton"));
    QVERIFY(ringShown(harness, focused(harness)));
}

// Opens the settings from the keyboard and closes them with Escape, then expects the focus on the
// very item it left, not just on one with the same name.
void TestAccessibility::closingASheetGivesTheFocusBack()
{
    auto harness = scene("main");
    // The first Tab reaches addDownloadButton and the second settingsButton.
    press(*harness, Qt::Key_Tab);
    press(*harness, Qt::Key_Tab);
    QQuickItem *settings = focused(*harness);
    QCOMPARE(settings->objectName(), QStringLiteral("settingsButton"));
    press(*harness, Qt::Key_Space);
    QVERIFY(harness->root()->property("showSettings").toBool());
    // The window behind the sheet is out of reach; Escape closes the sheet and the
    // settings button has the focus again, with its ring.
    QVERIFY(!harness->item("windowContent")->isEnabled());
    press(*harness, Qt::Key_Escape);
    QVERIFY(!harness->root()->property("showSettings").toBool());
    // Polled, since the focus may come back only after further events have been handled.
    QTRY_COMPARE(focused(*harness), settings);
    QTRY_VERIFY(ringShown(*harness, settings));
}

// A control that got its focus from the mouse must not draw a ring. This is tried on a tab in the
// settings sheet and on one in the main window.
void TestAccessibility::aClickShowsNoRing()
{
    auto harness = scene("settings");
    // Looked up under the sheet, because the window behind it also has a tab1.
    QQuickItem *tab = harness->item("tab1", harness->root()->property("settingsSheet").value<QQuickItem *>());
    harness->click(tab);
    // The control's own flag is checked as well as the picture, so a failure shows which of the
    // two is wrong.
    QVERIFY(!tab->property("visualFocus").toBool());
    QVERIFY(!ringShown(*harness, tab));
    auto main = scene("main");
    main->click(QStringLiteral("tab1"));
    QVERIFY(!ringShown(*main, main->item("tab1")));
}

// Follows one use of the sheet by keyboard alone: open with Ctrl+N, type at once, press Return,
// leave with Escape.
void TestAccessibility::addSheetOpensWithItsFieldFocused()
{
    auto harness = scene("main");
    press(*harness, Qt::Key_N, Qt::ControlModifier);
    // The sheet item may appear only after the key has been handled, so the test waits for it
    // before asking about the focus inside it.
    QTRY_VERIFY(harness->root()->property("addDownloadSheet").value<QQuickItem *>());
    QTRY_COMPARE(focused(*harness) ? focused(*harness)->objectName() : QString(), QStringLiteral("urlField"));
    // The keys go to the window and not to the field, so the text arrives only if the field really
    // has the focus.
    for (const char c : QByteArray("https://example.com/a.zip"))
        QTest::keyClick(&harness->window(), c);
    // What is typed must reach the root's property as well, the same one that WindowScenes::open
    // sets.
    QCOMPARE(harness->root()->property("downloadURL").toString(), QStringLiteral("https://example.com/a.zip"));
    // Return in the field starts nothing: the sheet stays, the text too.
    press(*harness, Qt::Key_Return);
    QVERIFY(harness->root()->property("showAddDownload").toBool());
    QCOMPARE(harness->root()->property("downloadURL").toString(), QStringLiteral("https://example.com/a.zip"));
    // Escape closes it and the focus goes back to the window.
    press(*harness, Qt::Key_Escape);
    QVERIFY(!harness->root()->property("showAddDownload").toBool());
}

// Space may close the sheet only when the user can see that the close button is the target. It is
// tried with no focus, after a click on a tab, and last with the focus on the button.
void TestAccessibility::spaceClosesSettingsOnlyWhenCloseShowsItsRing()
{
    auto harness = scene("settings");
    // Nothing has the focus in the sheet yet: Space does nothing.
    press(*harness, Qt::Key_Space);
    QVERIFY(harness->root()->property("showSettings").toBool());
    // A click on the close button's row (not the button) focuses nothing that Space closes.
    harness->click(harness->item("tab0", harness->root()->property("settingsSheet").value<QQuickItem *>()));
    // The click may have left the focus on tab0, where Space must not be taken as a wish to close.
    press(*harness, Qt::Key_Space);
    QVERIFY(harness->root()->property("showSettings").toBool());
    // Tab to the close button: its ring shows, and then Space closes.
    WindowScenes::clearFocus(*harness);
    // With the focus cleared, Tab starts at the sheet's first stop. From the clicked tab it would
    // have gone on to tab1 instead.
    press(*harness, Qt::Key_Tab);
    QQuickItem *close = focused(*harness);
    QCOMPARE(close->objectName(), QStringLiteral("closeButton"));
    QVERIFY(ringShown(*harness, close));
    press(*harness, Qt::Key_Space);
    QVERIFY(!harness->root()->property("showSettings").toBool());
}

// The key is stored as an int and turned back into Qt::Key by the test, which adds Ctrl itself.
void TestAccessibility::shortcutsOfTheTrayMenuActInTheWindow_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<QString>("property");  // the flag that goes up; empty: quit is asked

    QTest::newRow("Ctrl+N opens the add sheet") << int(Qt::Key_N) << "showAddDownload";
    QTest::newRow("Ctrl+, opens the settings") << int(Qt::Key_Comma) << "showSettings";
    QTest::newRow("Ctrl+Q asks to quit") << int(Qt::Key_Q) << "";
}

// Two kinds of table row: with a property name, that flag must go up and Escape must bring it down
// again; with an empty one, the root must emit quitRequested once.
void TestAccessibility::shortcutsOfTheTrayMenuActInTheWindow()
{
    QFETCH(int, key);
    QFETCH(QString, property);
    auto harness = scene("main");
    // Connected before the key is sent, and used in both cases: the shortcuts that open a sheet
    // must not ask to quit as well.
    QSignalSpy quit(harness->root(), SIGNAL(quitRequested()));
    press(*harness, Qt::Key(key), Qt::ControlModifier);
    if (property.isEmpty()) {
        QCOMPARE(quit.count(), 1);
        return;
    }
    QCOMPARE(quit.count(), 0);
    QVERIFY(harness->root()->property(qPrintable(property)).toBool());
    // Escape closes the sheet again, as before.
    press(*harness, Qt::Key_Escape);
    QVERIFY(!harness->root()->property(qPrintable(property)).toBool());
}

// Reads the bar inside a row on its own, with both its accessible name and its value, before and
// after the download moves on.
void TestAccessibility::rowProgressBarReadsItsValue()
{
    auto harness = scene("main");
    // Searched under run.iso's row, so that a bar of another row cannot be taken for it.
    QQuickItem *bar = harness->item("rowProgress", WindowScenes::rowOf(*harness, "run.iso"));
    QVERIFY(bar);
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(bar);
    QVERIFY(iface);
    QCOMPARE(iface->role(), QAccessible::ProgressBar);
    QCOMPARE(iface->text(QAccessible::Name), QStringLiteral("Progress: 25 percent"));
    // Where this Qt reads a progress bar's value, it reads the bar's.
    if (QAccessibleValueInterface *value = iface->valueInterface()) {
        // The value is a fraction and not a percentage: 1000 of 4000 bytes is 0.25 with a maximum
        // of 1.
        QCOMPARE(value->currentValue().toDouble(), 0.25);
        QCOMPARE(value->maximumValue().toDouble(), 1.0);
    }
    // It follows the download.
    m_scenes.download(0)->setDownloadedBytes(3000);
    // Waits for the window to pick up the new count; once the name reads 75 percent, the bar's
    // value must already be 0.75.
    QTRY_COMPARE(iface->text(QAccessible::Name), QStringLiteral("Progress: 75 percent"));
    QCOMPARE(bar->property("value").toDouble(), 0.75);
    // Restores the shared download for the tests that follow.
    m_scenes.download(0)->setDownloadedBytes(1000);
}

// Key and modifiers are kept as plain ints and converted back in the test. The effect string is
// what chooses the test's branch.
void TestAccessibility::focusedRowKeys_data()
{
    QTest::addColumn<QString>("row");
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    // "menu: first, second" (the menu opens on the first entry it offers, Down goes to the
    // next), "undo" (the Undo bar, the focus on Undo), "nothing".
    QTest::addColumn<QString>("effect");

    // The menu lists Open and Show in Folder first, yet the first highlight is expected on
    // menuCopyAddress, with menuToggle after it.
    QTest::newRow("Menu key, running") << "run.iso" << int(Qt::Key_Menu) << 0 << "menu:menuCopyAddress,menuToggle";
    QTest::newRow("Shift+F10, paused") << "hold.zip" << int(Qt::Key_F10) << int(Qt::ShiftModifier)
                                       << "menu:menuCopyAddress,menuToggle";
    QTest::newRow("Shift+F10, failed") << "broken.mp4" << int(Qt::Key_F10) << int(Qt::ShiftModifier)
                                       << "menu:menuCopyAddress,menuToggle";
    // The counterpart to the Shift+F10 rows: without the modifier the same key must do nothing.
    QTest::newRow("F10 alone opens nothing") << "run.iso" << int(Qt::Key_F10) << 0 << "nothing";
    QTest::newRow("Delete, running") << "run.iso" << int(Qt::Key_Delete) << 0 << "undo";
    QTest::newRow("Delete, failed") << "broken.mp4" << int(Qt::Key_Delete) << 0 << "undo";
}

// Reaches the row by Tab, sends one key and then follows the branch for the expected effect. The
// menu branch goes on to use the menu by keyboard and checks what it put on the clipboard.
void TestAccessibility::focusedRowKeys()
{
    QFETCH(QString, row);
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(QString, effect);
    auto harness = scene("main");
    // Tab to the row.
    QQuickItem *target = WindowScenes::rowOf(*harness, row);
    QVERIFY(target);
    // The main window's round has 19 stops, so 40 presses go round it about twice. The limit ends
    // the loop if the row cannot be reached, and the comparison below then fails.
    for (int i = 0; i < 40 && focused(*harness) != target; ++i)
        press(*harness, Qt::Key_Tab);
    QCOMPARE(focused(*harness), target);
    QVERIFY(ringShown(*harness, target));
    QVERIFY(harness->item("selectionMark", target)->isVisible());

    // A cancelled row's delegate goes with it.
    QPointer<QQuickItem> rowItem = target;
    press(*harness, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    // (Gone once it closes.)
    QPointer<QObject> menu;
    // After a Delete the row may already be gone; the pointer is then null and there is no menu to
    // look for.
    if (rowItem) {
        // An open menu is a direct QObject child of its row, so the visual tree is not searched
        // for it.
        for (QObject *child : rowItem->children()) {
            if (child->inherits("QQuickMenu"))
                menu = child;
        }
    }
    if (effect == "nothing") {
        // Not even a closed menu object may exist under the row, since any QQuickMenu child would
        // have been picked up above.
        QVERIFY(!menu);
        QVERIFY(!ViewHarness::isShown(harness->item("undoBar")));
        return;
    }
    if (effect == "undo") {
        QVERIFY(ViewHarness::isShown(harness->item("undoBar")));
        QCOMPARE(harness->item("undoMessage")->property("text").toString(), QStringLiteral("Cancelled ") + row);
        // The focus has to move to Undo, because the row that had it is leaving the list. The null
        // check covers moments with no focus in between.
        QTRY_COMPARE(focused(*harness) ? focused(*harness)->objectName() : QString(), QStringLiteral("undoButton"));
        QVERIFY(ringShown(*harness, focused(*harness)));
        return;
    }
    // Takes the part after the colon and splits it: "menu:menuCopyAddress,menuToggle" gives
    // menuCopyAddress and then menuToggle.
    const QStringList entries = effect.section(u':', 1).split(u',');
    QVERIFY(menu);
    // A menu counts as opened only when it is completely up, so this is polled before its entries
    // are checked.
    QTRY_VERIFY(menu->property("opened").toBool());
    // Finds the entry afresh at each use, so no pointer to it is kept past the closing of the
    // menu.
    auto entry = [&](const QString &name) { return menu->findChild<QQuickItem *>(name); };
    QTRY_VERIFY(entry(entries[0])->property("highlighted").toBool());
    QVERIFY2(ringShown(*harness, entry(entries[0])), qPrintable(entries[0]));
    // The highlight and its ring must move together to the second entry.
    press(*harness, Qt::Key_Down);
    QTRY_VERIFY(entry(entries[1])->property("highlighted").toBool());
    QVERIFY2(ringShown(*harness, entry(entries[1])), qPrintable(entries[1]));
    // Up and Return take the first: Copy Address.
    press(*harness, Qt::Key_Up);
    // A known text goes in first, so that an address left by an earlier table row cannot pass for
    // this one.
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    press(*harness, Qt::Key_Return);
    // Closing may destroy the menu, so a null pointer counts as closed too.
    QTRY_VERIFY(!menu || !menu->property("opened").toBool());
    // The address is the one the WindowScenes constructor builds from the file name, so it differs
    // from row to row.
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("https://example.com/") + row);
}

// Starts where Delete on hold.zip has left the window and takes the cancellation back with a
// single Return.
void TestAccessibility::undoFromTheKeyboard()
{
    auto harness = scene("undo");
    QCOMPARE(focused(*harness)->objectName(), QStringLiteral("undoButton"));
    // The row must be gone first, or finding it later would prove nothing.
    QVERIFY(!WindowScenes::rowOf(*harness, "hold.zip"));
    press(*harness, Qt::Key_Return);
    QVERIFY(!ViewHarness::isShown(harness->item("undoBar")));
    // The row is back, and has the focus with its ring.
    QQuickItem *row = WindowScenes::rowOf(*harness, "hold.zip");
    // The row was looked up anew, since the delegate it had before went with the cancellation.
    QVERIFY(row);
    QTRY_COMPARE(focused(*harness), row);
    QVERIFY(ringShown(*harness, row));
    // Index 1 is hold.zip. Undo has to bring back the paused state it had and must not start it.
    QCOMPARE(m_scenes.download(1)->status(), DownloadStatus::paused);
}

// The moc output is included below because the Q_OBJECT class is defined in this source file and
// not in a header.
KESTRIFY_TEST_MAIN(TestAccessibility)
#include "tst_accessibility.moc"
