// The folder a download goes to: made ready before any byte is fetched, checked for room,
// and a name in it that no file and no other download holds.
#pragma once

#include <QString>
#include <functional>
#include <optional>

// Creates the folder with its parents when missing; the message when it cannot be created or
// written to.
std::optional<QString> prepareDownloadFolder(const QString &folder);

// Bytes free for an unprivileged user on the filesystem holding `folder` (-1 when unknown).
qint64 freeSpaceAt(const QString &folder);
// "Not enough disk space for {filename}: {needed} needed, {free} free" when `needed` bytes do
// not fit in the folder's filesystem.
std::optional<QString> spaceShortage(const QString &folder, const QString &filename, qint64 needed);

// The longest file name (in bytes) the filesystem of `folder` takes, asked of the folder or, while
// it does not exist yet, of the nearest folder above it; 255 when it cannot be told.
int nameMaxAt(const QString &folder);
// `filename` shortened, when it must be, so that it and every partial name made from it
// (PartialFile.h) fit `nameMax` bytes: the part before the extension is cut on a character
// boundary and the extension kept.
QString fittedFilename(const QString &filename, int nameMax);

// "name (n).ext": the number goes before the extension ("archive (1).tar.gz"); the name is
// shortened before the number as fittedFilename() does.
QString numberedFilename(const QString &filename, int number, int nameMax = 255);
// `filename`, fitted, or the first numbered form of it that no entry of the folder and no name
// for which `taken` answers true holds.
QString freeFilename(const QString &folder, const QString &filename, const std::function<bool(const QString &)> &taken,
                     int nameMax = 255);

// The name freeFilename() gives `wanted` in `folder` with no download holding any, looked up away
// from the main thread (a lookup in a busy folder waits for the creates and renames in it).
struct NameFreeOnDisk {
    QString folder;
    QString wanted;
    QString name;
};
NameFreeOnDisk nameFreeOnDisk(const QString &folder, const QString &wanted);
