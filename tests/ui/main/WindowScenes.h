// The download window in each of the views the window tests walk through: the list
// under each tab with one download in every state, and each sheet (add, settings and
// its pages, details of a running and of a failed download, about), opened on a
// ContentView as the app opens them.
#pragma once

#include "model/Download.h"

#include <QStringList>
#include <QVariantList>
#include <memory>
#include <vector>

class QQuickItem;
class ViewHarness;

class WindowScenes {
public:
    WindowScenes();

    // The views by name: "main", "completed", "queue", "add", "add-invalid", "settings",
    // "settings-downloads", "settings-network", "details", "details-failed", "about", and
    // from the keyboard: "menu" (run.iso's menu), "menu-completed" (done.dmg's), "undo"
    // (hold.zip cancelled by Delete, the Undo bar shown).
    static QStringList views();
    // The downloads, one per state: run.iso, hold.zip, done.dmg, broken.mp4, wait.pdf.
    QVariantList downloads() const { return m_list; }
    Download *download(int index) const { return m_downloads[size_t(index)].get(); }

    // The row of the list showing that file, or null.
    static QQuickItem *rowOf(ViewHarness &harness, const QString &filename);
    // Takes the keyboard's focus from whatever has it.
    static void clearFocus(ViewHarness &harness);
    // Shows the view on that ContentView of the harness's window.
    void open(ViewHarness &harness, QQuickItem *contentView, const QString &view) const;

private:
    std::vector<std::unique_ptr<Download>> m_downloads;
    QVariantList m_list;
};
