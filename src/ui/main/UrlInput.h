// The add-download sheet's URL handling: trimming, the one parser used by the live
// check and by start, and the file name shown on the validation card.
#pragma once

#include <QString>
#include <QUrl>
#include <optional>

// Drops space separators (Unicode Zs) and tabs from both ends; line breaks stay.
QString trimUrlText(const QString &text);

// An absolute http or https URL with a host, or nothing.
std::optional<QUrl> parseDownloadUrl(const QString &text);

// The part of the URL's path after its last "/", as the validation card shows it:
// trailing slashes ignored, "/" for the root path, empty for no path.
QString urlLastPathComponent(const QUrl &url);
