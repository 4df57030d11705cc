// The speed gauge's ring: the fraction of the ring drawn (its text is formatSpeed, in
// model/ByteCountFormat.h).
#pragma once

// Bytes per second at which the ring is full (a decimal constant).
inline constexpr double kGaugeFullScale = 10'000'000'000.0;

// speed / full scale; a quotient above 1 gives 1, any other is kept as it is.
double gaugeProgress(double bytesPerSecond);
