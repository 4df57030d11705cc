// The server's time for a finished file: its Last-Modified, set as the file's modification time.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

// An HTTP date ("Wed, 21 Oct 2015 07:28:00 GMT") in UTC; invalid when it is not one.
QDateTime parseHttpDate(const QByteArray &value);

// Sets `path`'s modification time; false when it could not be set.
bool setModificationTime(const QString &path, const QDateTime &when);
