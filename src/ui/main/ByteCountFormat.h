// Byte counts as the download list shows them: decimal units in the file style
// ("Zero KB", "1 byte", "532 bytes", "12 KB", "1.5 MB", "2.35 GB").
#pragma once

#include <QString>

QString formatByteCount(qint64 bytes);
