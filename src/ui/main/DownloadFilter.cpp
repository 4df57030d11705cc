// Tab rule of the main window's download list.
#include "DownloadFilter.h"

#include "model/Download.h"

QStringList downloadTabTitles()
{
    return {QStringLiteral("DOWNLOADING"), QStringLiteral("COMPLETED"), QStringLiteral("QUEUE")};
}

bool tabLists(int tab, DownloadStatus status)
{
    switch (tab) {
    case 0:
        // Failed downloads stay where the user last saw them.
        return status == DownloadStatus::downloading || status == DownloadStatus::paused ||
               status == DownloadStatus::failed;
    case 1:
        return status == DownloadStatus::completed;
    default:
        return status == DownloadStatus::queued;
    }
}

QList<Download *> downloadsForTab(const QList<Download *> &downloads, int tab)
{
    QList<Download *> listed;
    for (Download *download : downloads) {
        if (download && tabLists(tab, download->status()))
            listed.append(download);
    }
    return listed;
}
