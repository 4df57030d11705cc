// A rate given on the command line the way curl takes --limit-rate: bytes per second, or with
// a suffix k/K, m/M or g/G for 1024, 1024² or 1024³ of them.
#pragma once

#include <QString>
#include <optional>

// Bytes per second; nothing for text that is not a rate.
std::optional<qint64> parseRateArgument(const QString &text);
