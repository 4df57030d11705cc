// What a download row shows: its status line, its file icon and which controls it
// offers in each status.
#pragma once

#include "model/DownloadStatus.h"

#include <QString>
#include <optional>

class Download;

struct RowFields {
    DownloadStatus status = DownloadStatus::queued;
    qint64 downloadedBytes = 0;
    qint64 filesize = 0;  // 0 or less: not known (also when the size is only assumed)
    double progress = 0.0;
    std::optional<QString> errorMessage;
    QString retryMessage;  // non-empty while a failed transfer waits to be tried again
    int queuePosition = 0;  // among the queued downloads; 0: none
    double verifyProgress = -1;  // 0 to 1 while the finished file's sum is checked; else -1
    QString verifiedChecksum;    // the algorithm the completed file's sum was verified with

    static RowFields of(const Download &download);
};

// "{downloaded} / {total}", or "{downloaded}" when the size is not known.
QString transferredText(qint64 downloadedBytes, qint64 filesize);
// "1st", "2nd", "3rd", "4th", ... "11th", "12th", "13th", "21st".
QString ordinal(int position);

// "Queued • {position}" ("Queued" without one), "{downloaded} / {total}" ("{downloaded}" when the size is not known; the retry message while one
// is waiting; "Verifying… {percent}%" while the sum is checked), "Paused • {percent}%", "Completed • {total}"
// (with " • SHA-256 verified" after a verified sum), or the error message ("Failed" when there is none).
QString statusText(const RowFields &fields);

// "Verifying… 42%".
QString verifyingText(double verifyProgress);

// Symbol name for a file, chosen by its last extension, case-insensitively.
QString fileIcon(const QString &filename);

// The part after the last dot of the last path component; empty when there is none.
QString pathExtension(const QString &filename);

enum class ToggleAction { none, pause, resume };

struct RowControls {
    bool transferButtons = false;  // pause/resume and cancel
    QString toggleSymbol;          // empty when there is no pause/resume button
    bool activityBars = false;
    bool purpleBorder = false;
    bool errorStyle = false;  // the status line in the error colour
};

RowControls rowControls(DownloadStatus status);

// What the pause/resume button does when pressed in this status.
ToggleAction toggleAction(DownloadStatus status);
