// The one formatter of sizes and speeds that every view, kestrify-get and the engine's messages
// use. Decimal units (1 KB = 1000 bytes), as the labels say.
#pragma once

#include <QString>

// A byte count in the file style: "Zero KB", "1 byte", "532 bytes", "12 KB", "1.5 MB",
// "2.35 GB"; bytes as whole numbers, KB with no decimals, MB with one, GB and larger with two,
// trailing zeros dropped.
QString formatByteCount(qint64 bytes);

// A speed as the gauge shows it: "%.2f GB/s", "%.1f MB/s", "%.0f KB/s" or "%.0f B/s", in the
// same decimal units.
QString formatSpeed(double bytesPerSecond);
