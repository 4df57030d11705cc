// The live one-line summary of a download on a terminal.
#pragma once

#include <QString>

// "12.5 MiB / 100.0 MiB  12%  3.2 MiB/s  0:27 left" (size unknown: no percent or time).
QString progressLine(const QString &name, qint64 downloaded, qint64 total, double bytesPerSecond);
QString binaryBytes(qint64 bytes);
