/*
 * Sorts failures into those worth another try and final ones, and works out the wait and the texts
 * shown.
 */
#include "RetryPolicy.h"

#include <algorithm>

namespace {
constexpr int kLongestRetryAfter = 3600;  // a longer Retry-After is held to an hour
}

bool isTransientFailure(const TransferError &error)
{
    switch (error.code) {
    case TransferError::timedOut:
    case TransferError::stalled:
    case TransferError::cannotConnectToHost:
    case TransferError::networkConnectionLost:
        return true;
    // Here the status decides: a 503 is tried again, a 404 is final.
    case TransferError::badServerResponse:
        switch (error.httpStatus) {
        case 408:
        case 429:
        case 500:
        case 502:
        case 503:
        case 504:
            return true;
        default:
            return false;
        }
    default:
        return false;
    }
}

int retryDelaySeconds(int attempt, int retryAfterSeconds)
{
    // Negative means that the server named no time; 0 is a real answer and retries at once.
    if (retryAfterSeconds >= 0)
        return std::min(retryAfterSeconds, kLongestRetryAfter);
    // Attempt 1 waits 1 s and attempt 4 waits 8 s; the clamp stops the doubling at 1024 s.
    return 1 << std::clamp(attempt - 1, 0, 10);
}

QString retryingText(int seconds, int attempt, int maxAttempts)
{
    return QStringLiteral("Retrying in %1 s (attempt %2 of %3)").arg(seconds).arg(attempt).arg(maxAttempts);
}

QString stoppedSendingText(int tries)
{
    return QStringLiteral("The server stopped sending (after %1 %2)").arg(tries).arg(tries == 1 ? QStringLiteral("try") : QStringLiteral("tries"));
}
