// The speed gauge's figures: the text in the ring and the fraction of the ring drawn.
#pragma once

#include <QString>

// Binary units (1 KB = 1024 bytes): "%.2f GB/s", "%.1f MB/s", "%.0f KB/s" or "%.0f B/s".
QString formatSpeed(double bytesPerSecond);

// Bytes per second at which the ring is full (a decimal constant).
inline constexpr double kGaugeFullScale = 10'000'000'000.0;

// speed / full scale; a quotient above 1 gives 1, any other is kept as it is.
double gaugeProgress(double bytesPerSecond);
