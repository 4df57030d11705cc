// Status line, file icon and per-status controls of a download row.
#include "DownloadPresentation.h"

#include "model/ByteCountFormat.h"
#include "model/Download.h"

#include <QStringList>
#include <algorithm>
#include <cmath>

// Turns a download's fields into the text, symbol names and control flags of its row, without
// keeping any state between calls. RowFields::of takes a snapshot, whose values must stand in the
// order the struct declares them. statusText then chooses the wording by status and leaves byte
// counts, queue positions and checksum progress to the smaller helpers. rowControls and
// toggleAction switch on the same status and have to agree, so that a button with a symbol also
// has an action.
RowFields RowFields::of(const Download &download)
{
    // A size that is only assumed is shown as unknown.
    return {download.status(), download.downloadedBytes(), download.sizeKnown() ? download.filesize() : 0, download.progress(),
            download.errorMessage(), download.retryMessage(), download.queuePosition(), download.verifyProgress(),
            download.verifiedChecksum()};
}

QString transferredText(qint64 downloadedBytes, qint64 filesize)
{
    // An unknown size shows what has arrived, never a total of zero.
    if (filesize <= 0)
        return formatByteCount(downloadedBytes);
    return formatByteCount(downloadedBytes) + QStringLiteral(" / ") + formatByteCount(filesize);
}

// Cuts off the fraction instead of rounding, so 0.426 gives 42% and 0.999 gives 99%: 100% appears
// only at 1. Clamping lets NaN through, which the finite check turns into 0.
QString verifyingText(double verifyProgress)
{
    const double percent = std::trunc(std::clamp(verifyProgress, 0.0, 1.0) * 100.0);
    return QStringLiteral("Verifying\u2026 ") + QString::number(std::isfinite(percent) ? qint64(percent) : 0) + u'%';
}

QString ordinal(int position)
{
    const int lastTwo = position % 100;
    const char *suffix = "th";
    // 11, 12 and 13 keep "th" in every hundred: 111 leaves 11 and gives "111th", while 121 leaves
    // 21 and gives "121st".
    if (lastTwo < 11 || lastTwo > 13) {
        switch (position % 10) {
        case 1: suffix = "st"; break;
        case 2: suffix = "nd"; break;
        case 3: suffix = "rd"; break;
        default: break;
        }
    }
    return QString::number(position) + QLatin1String(suffix);
}

QString statusText(const RowFields &fields)
{
    switch (fields.status) {
    case DownloadStatus::queued:
        if (fields.queuePosition > 0)
            return QStringLiteral("Queued \u2022 ") + ordinal(fields.queuePosition);
        return QStringLiteral("Queued");
    case DownloadStatus::downloading:
        // The order sets the priority: a waiting retry hides the checksum progress, and that hides
        // the byte counts.
        if (!fields.retryMessage.isEmpty())
            return fields.retryMessage;
        // Zero counts as a check that has begun; only a negative value means there is none.
        if (fields.verifyProgress >= 0)
            return verifyingText(fields.verifyProgress);
        return transferredText(fields.downloadedBytes, fields.filesize);
    case DownloadStatus::paused: {
        const double percent = std::trunc(fields.progress * 100.0);
        // Converting NaN or infinity to an integer is undefined, so such a progress shows as 0%. A
        // progress of 0.456 shows as 45%.
        const qint64 whole = std::isfinite(percent) ? qint64(percent) : 0;
        return QStringLiteral("Paused \u2022 ") + QString::number(whole) + u'%';
    }
    case DownloadStatus::completed: {
        // Without a known size, the bytes received stand in for the total.
        const QString completed = QStringLiteral("Completed \u2022 ") +
                                  formatByteCount(fields.filesize > 0 ? fields.filesize : fields.downloadedBytes);
        return fields.verifiedChecksum.isEmpty() ? completed
                                                 : completed + QStringLiteral(" \u2022 ") + fields.verifiedChecksum +
                                                       QStringLiteral(" verified");
    }
    case DownloadStatus::failed:
        // The fallback applies only when no message is set; a message that is set but empty is
        // shown as it is.
        return fields.errorMessage.value_or(QStringLiteral("Failed"));
    }
    return {};
}

// "a/b.tar.gz/" loses its trailing slash, then its folder, and gives "gz". A name without a slash
// is used whole, since the search's -1 plus 1 is 0. A lone "/" and a name ending in a dot both
// give an empty extension.
QString pathExtension(const QString &filename)
{
    QString name = filename;
    while (name.size() > 1 && name.endsWith(u'/'))
        name.chop(1);
    name = name.mid(name.lastIndexOf(u'/') + 1);
    const qsizetype dot = name.lastIndexOf(u'.');
    // A leading dot names a hidden file, not an extension.
    if (dot <= 0)
        return {};
    return name.mid(dot + 1);
}

QString fileIcon(const QString &filename)
{
    struct Entry {
        QStringList extensions;
        QString symbol;
    };
    static const QList<Entry> table{
        {{"zip", "rar", "7z"}, "doc.zipper"},
        {{"dmg", "pkg"}, "externaldrive.fill"},
        {{"mp4", "mov", "avi"}, "film"},
        {{"mp3", "wav", "flac"}, "music.note"},
        {{"jpg", "png", "gif"}, "photo"},
    };
    // The table is in lower case and compared exactly, so the extension has to be lowered first.
    const QString extension = pathExtension(filename).toLower();
    for (const Entry &entry : table) {
        if (entry.extensions.contains(extension))
            return entry.symbol;
    }
    return QStringLiteral("doc");
}

// The values fill RowControls by position: transfer buttons, toggle symbol, activity bars, purple
// border, error style. Members left out keep their defaults, so a queued row offers nothing.
RowControls rowControls(DownloadStatus status)
{
    switch (status) {
    case DownloadStatus::queued:
        return {};
    case DownloadStatus::downloading:
        return {true, QStringLiteral("pause.circle.fill"), true, false};
    case DownloadStatus::paused:
        return {true, QStringLiteral("play.circle.fill"), false, false};
    case DownloadStatus::failed:
        // A failed download can be removed or tried again.
        return {true, QStringLiteral("arrow.clockwise"), false, false, true};
    case DownloadStatus::completed:
        return {false, QString(), false, true};
    }
    return {};
}

// Paused and failed rows share the resume action although their symbols differ.
ToggleAction toggleAction(DownloadStatus status)
{
    switch (status) {
    case DownloadStatus::downloading:
        return ToggleAction::pause;
    case DownloadStatus::paused:
    case DownloadStatus::failed:
        return ToggleAction::resume;
    default:
        return ToggleAction::none;
    }
}
