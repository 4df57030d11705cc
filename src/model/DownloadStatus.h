// The state of a download and its text form.
#pragma once

#include <QObject>
#include <QString>
#include <optional>

namespace DownloadStatusNs {
Q_NAMESPACE
enum class DownloadStatus { queued, downloading, paused, completed, failed };
Q_ENUM_NS(DownloadStatus)
}  // namespace DownloadStatusNs

using DownloadStatus = DownloadStatusNs::DownloadStatus;

// "Queued", "Downloading", "Paused", "Completed", "Failed".
QString statusRawValue(DownloadStatus status);
// Exact, case-sensitive match of one of the five text forms.
std::optional<DownloadStatus> statusFromRawValue(const QString &text);
