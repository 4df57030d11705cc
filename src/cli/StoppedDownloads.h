// kestrify-get's downloads stopped by Ctrl-C or SIGTERM, kept in a store of its own
// ($XDG_DATA_HOME/Kestrify/kestrify-get.sqlite) until the same URL and folder ask again.
#pragma once

#include "store/StoredDownload.h"

#include <QList>
#include <QString>
#include <QUrl>

namespace StoppedDownloads {
QString storePath();
// A kept download the command goes on with: one of its URLs, into its folder, not finished.
bool matches(const StoredDownload &kept, const QList<QUrl> &urls, const QString &folder);
// A kept download of the name one of the URLs gives, into its folder, not finished, under another
// URL: a new link may continue it once it serves the same file.
bool sameNameElsewhere(const StoredDownload &kept, const QList<QUrl> &urls, const QString &folder);
}  // namespace StoppedDownloads
