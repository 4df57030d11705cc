#include "DownloadStatus.h"

#include <array>

namespace {
constexpr std::array<std::pair<DownloadStatus, const char *>, 5> kRawValues{{
    {DownloadStatus::queued, "Queued"},
    {DownloadStatus::downloading, "Downloading"},
    {DownloadStatus::paused, "Paused"},
    {DownloadStatus::completed, "Completed"},
    {DownloadStatus::failed, "Failed"},
}};
}

QString statusRawValue(DownloadStatus status)
{
    for (const auto &[value, text] : kRawValues)
        if (value == status)
            return QString::fromLatin1(text);
    return {};
}

std::optional<DownloadStatus> statusFromRawValue(const QString &text)
{
    for (const auto &[value, raw] : kRawValues)
        if (text == QLatin1String(raw))
            return value;
    return std::nullopt;
}
