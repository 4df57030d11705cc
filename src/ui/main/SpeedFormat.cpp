// The ring fraction of the speed gauge.
#include "SpeedFormat.h"

double gaugeProgress(double bytesPerSecond)
{
    const double quotient = bytesPerSecond / kGaugeFullScale;
    return quotient > 1 ? 1.0 : quotient;
}
