// Which text names something the engine may fetch: the bridge and kestrify-get accept the same URLs.
#pragma once

#include <QString>
#include <QUrl>
#include <optional>

// An absolute http or https URL with a host; nothing else may be fetched. Characters
// browsers leave unencoded (spaces, | ^ { }) are accepted; control characters are not.
std::optional<QUrl> downloadUrl(const QString &text);
