// File steps of the engine that must never leave a partial file under a final name.
#pragma once

#include <QString>
#include <cerrno>
#include <optional>

struct FileError {
    int code = 0;  // errno
    QString path;
    QString operation;

    // The error of `operation` on `path`: errno, unless `code` is given.
    static FileError of(const QString &operation, const QString &path, int code = errno)
    {
        return FileError{code, path, operation};
    }
    // The full form for log lines: domain, code, message and path.
    QString description() const;
    // The short form shown to the user.
    QString localizedDescription() const;
};

qint64 fileSizeAt(const QString &path);  // -1 when there is no file
// Moves `from` to `to`, across filesystems too; `to` is replaced only by the complete file.
std::optional<FileError> moveFileIntoPlace(const QString &from, const QString &to);
// Copies the whole of `from` into the open descriptor at `offset`, in the kernel where it can;
// `from` must hold exactly `expectedLength` bytes.
std::optional<FileError> copyFileInto(int toDescriptor, qint64 offset, const QString &from, qint64 expectedLength);
// Reserves `length` bytes for the open file, so that a full disk shows before anything is written.
std::optional<FileError> reserveSpace(int descriptor, qint64 length, const QString &path);
// A hidden name beside `destination` for writing it before the rename.
QString siblingTemporaryPath(const QString &destination, const QString &tag);
