// File names for downloads: from Content-Disposition or the URL, always made safe to use.
#pragma once

#include <QByteArray>
#include <QPair>
#include <QString>
#include <QUrl>
#include <optional>

// The name a Content-Disposition value gives (filename* before filename), unsanitised.
std::optional<QString> filenameFromContentDisposition(const QByteArray &value);
// The URL's last path component, percent-decoded; empty when the path has none.
QString lastPathComponent(const QUrl &url);
// The name split before its extension ("archive" and ".tar.gz", "a" and ".txt"); an extension of
// more than 32 bytes is no extension, but part of the name.
QPair<QString, QString> splitExtension(const QString &filename);
// `stem` + `tail`, the stem cut on a UTF-8 character boundary so that the whole is at most `bytes`
// bytes (without room for the tail, the whole name is cut).
QString shortenedFilename(const QString &stem, const QString &tail, qsizetype bytes);
// A single safe path component: no separators, control characters or NUL, no leading dots
// (so never hidden, never "." or ".."), at most 255 bytes of UTF-8; "download" when nothing is left.
QString sanitizedFilename(const QString &name);
