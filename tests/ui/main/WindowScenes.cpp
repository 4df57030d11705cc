// The views, opened through the window's own properties and clicks.
#include "WindowScenes.h"

#include "FolderChooser.h"
#include "ViewHarness.h"

#include <QQuickItem>
#include <QTest>
#include <QtQuickTest/quicktest.h>

// Builds one set of five downloads and shows it in a loaded window in whichever view is asked for
// by name. The constructor makes the downloads once, m_downloads owns them and m_list holds plain
// pointers to them, so this object must outlive the windows it fills. open() hands that list to
// the root item, then sets properties, clicks or presses keys until the view is up. Windows opened
// one after another share the same downloads, so a change made through one is seen in the next.
WindowScenes::WindowScenes()
{
    const struct {
        const char *name;
        DownloadStatus status;
        const char *error;
    } records[] = {{"run.iso", DownloadStatus::downloading, nullptr},
                   {"hold.zip", DownloadStatus::paused, nullptr},
                   {"done.dmg", DownloadStatus::completed, nullptr},
                   {"broken.mp4", DownloadStatus::failed, "HTTP error 404"},
                   {"wait.pdf", DownloadStatus::queued, nullptr}};
    for (const auto &record : records) {
        auto download = std::make_unique<Download>(QUrl(QStringLiteral("https://example.com/") + record.name),
                                                   QString::fromLatin1(record.name), 4000);
        // The finished record has all 4000 bytes and the others 1000, which is the 25 percent the
        // tests expect to read.
        download->setDownloadedBytes(record.status == DownloadStatus::completed ? 4000 : 1000);
        download->setStatus(record.status);
        if (record.error)
            download->setErrorMessage(QString::fromLatin1(record.error));
        download->setDestinationPath(QStringLiteral("/tmp/") + record.name);
        // The pointer is taken before the move below, which leaves download null; the object
        // itself stays at the same address.
        m_list.append(QVariant::fromValue(download.get()));
        m_downloads.push_back(std::move(download));
    }
    // Indexes follow the order of records: 0 is run.iso, 4 is wait.pdf.
    m_downloads[0]->setFinalURL(QUrl(QStringLiteral("https://mirror.example.com/run.iso")));
    m_downloads[4]->setQueuePosition(1);
    // A folder chooser that closes at once with no choice, so that Change… is offered.
    FolderChooser::setBackend([](const QString &, const QUrl &, FolderChooser::Done done) { done(std::nullopt); });
}

// Compares the file name of each delegate's download property, skipping delegates that have none.
QQuickItem *WindowScenes::rowOf(ViewHarness &harness, const QString &filename)
{
    for (QQuickItem *row : harness.rows()) {
        auto *download = row->property("download").value<Download *>();
        if (download && download->filename() == filename)
            return row;
    }
    return nullptr;
}

// Clearing one item can hand the active focus to the focus scope around it, so this repeats until
// nothing or only the content item has it, 16 rounds at the most.
void WindowScenes::clearFocus(ViewHarness &harness)
{
    for (int i = 0; i < 16; ++i) {
        QQuickItem *item = harness.window().activeFocusItem();
        if (!item || item == harness.window().contentItem())
            return;
        item->setFocus(false);
    }
}

QStringList WindowScenes::views()
{
    return {"main", "completed", "queue", "add", "add-invalid", "settings", "settings-downloads",
            "settings-network", "details", "details-failed", "about", "menu", "menu-completed", "undo"};
}

void WindowScenes::open(ViewHarness &harness, QQuickItem *root, const QString &view) const
{
    // Set first, so that the views chosen below already have their rows.
    root->setProperty("downloads", m_list);
    if (view == "completed")
        root->setProperty("selectedTab", 1);
    if (view == "queue")
        root->setProperty("selectedTab", 2);
    if (view == "add") {
        // Loopback, closed port: a start from the sheet fails at once and goes nowhere.
        root->setProperty("downloadURL", QStringLiteral("http://127.0.0.1:9/file.zip"));
        root->setProperty("showAddDownload", true);
    } else if (view == "add-invalid") {
        // A blank address, sent off with a click on the start label once the sheet is laid out.
        root->setProperty("downloadURL", QStringLiteral("   "));
        root->setProperty("showAddDownload", true);
        QQuickTest::qWaitForPolish(&harness.window());
        harness.click(QStringLiteral("startLabel"));
    } else if (view.startsWith("settings")) {
        root->setProperty("showSettings", true);
        QQuickTest::qWaitForPolish(&harness.window());
        // The main window has a tab1 and tab2 of its own, so the lookup is kept under the sheet.
        QQuickItem *sheet = root->property("settingsSheet").value<QQuickItem *>();
        if (view == "settings-downloads")
            harness.click(harness.item("tab1", sheet));
        if (view == "settings-network")
            harness.click(harness.item("tab2", sheet));
        // A click leaves the focus on the tab; the sheet starts with none.
        clearFocus(harness);
    } else if (view == "details") {
        root->setProperty("detailsDownload", QVariant::fromValue(m_downloads[0].get()));
    } else if (view == "details-failed") {
        root->setProperty("detailsDownload", QVariant::fromValue(m_downloads[3].get()));
    } else if (view == "about") {
        root->setProperty("showAbout", true);
    } else if (view == "menu" || view == "menu-completed" || view == "undo") {
        // From the keyboard: the row has the focus (with its ring), then Shift+F10 or Delete.
        if (view == "menu-completed")
            root->setProperty("selectedTab", 1);
        // The rows of the tab just chosen must exist before rowOf looks for one.
        QQuickTest::qWaitForPolish(&harness.window());
        const QString name = view == "menu" ? "run.iso" : view == "undo" ? "hold.zip" : "done.dmg";
        if (QQuickItem *row = rowOf(harness, name)) {
            QMetaObject::invokeMethod(row, "takeFocus", Q_ARG(QVariant, true));

            if (view == "undo")
                QTest::keyClick(&harness.window(), Qt::Key_Delete);
            else
                QTest::keyClick(&harness.window(), Qt::Key_F10, Qt::ShiftModifier);

        }
    }
    // Callers get the window with its layout settled, whichever branch ran.
    QQuickTest::qWaitForPolish(&harness.window());
}
