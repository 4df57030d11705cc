// Which downloads each tab of the main window lists.
#pragma once

#include "model/DownloadStatus.h"

#include <QList>
#include <QStringList>

class Download;

// "DOWNLOADING", "COMPLETED", "QUEUE", in display order.
QStringList downloadTabTitles();

// Tab 0: downloading, paused and failed; tab 1: completed; any other tab: queued.
bool tabLists(int tab, DownloadStatus status);

// The downloads listed under a tab, in the given order.
QList<Download *> downloadsForTab(const QList<Download *> &downloads, int tab);
