// Which transfer failures are tried again, and how long to wait before each try.
#pragma once

#include "transfer/TransferError.h"

#include <QString>

inline constexpr int kMaxRetryAttempts = 5;  // tries of one failure episode

// A failure that may well go away by itself: a lost or refused connection, a timeout, a stall, and the
// HTTP statuses 408, 429, 500, 502, 503 and 504.
bool isTransientFailure(const TransferError &error);

// Seconds before try `attempt` (1-based): 1, 2, 4, 8, 16, ...; a server's Retry-After wins.
int retryDelaySeconds(int attempt, int retryAfterSeconds = -1);

// "Retrying in {n} s (attempt {k} of {max})"
QString retryingText(int seconds, int attempt, int maxAttempts = kMaxRetryAttempts);

// The failure of a transfer whose server sent nothing for the idle limit on every try:
// "The server stopped sending (after {n} tries)".
QString stoppedSendingText(int tries);
