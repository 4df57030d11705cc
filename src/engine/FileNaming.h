// File names for downloads: from Content-Disposition or the URL, always made safe to use.
#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>
#include <optional>

// The name a Content-Disposition value gives (filename* before filename), unsanitised.
std::optional<QString> filenameFromContentDisposition(const QByteArray &value);
// The URL's last path component, percent-decoded; empty when the path has none.
QString lastPathComponent(const QUrl &url);
// A single safe path component: no separators, control characters or NUL, no leading dots
// (so never hidden, never "." or ".."), at most 255 bytes of UTF-8; "download" when nothing is left.
QString sanitizedFilename(const QString &name);
