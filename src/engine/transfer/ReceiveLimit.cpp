// One receive limit for the whole session: a bucket of bytes refilled at the limit's rate.
// A transfer whose bytes find the bucket empty is paused; as it refills, the paused transfers
// are taken up again one after another, the longest held first, so they share it evenly.
#include "TransferSessionCore.h"

#include <algorithm>
#include <chrono>

namespace {
constexpr double kBurstSeconds = 0.1;  // the bucket holds at most this much of the rate
constexpr int kRefillMs = 10;          // how often held-back transfers are looked at

qint64 nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}
}  // namespace

void TransferSessionCore::setReceiveLimit(qint64 bytesPerSecond)
{
    receiveLimit = std::max<qint64>(0, bytesPerSecond);
    receiveBudget = 0;
    budgetRefilledAtNs = nowNs();
}

bool TransferSessionCore::admitReceived(TransferJob *job, size_t length)
{
    if (receiveLimit <= 0)
        return true;
    // Bytes are taken while the bucket is not empty; a large write may leave it in debt,
    // which the next refills pay back first.
    if (receiveBudget > 0) {
        receiveBudget -= double(length);
        return true;
    }
    if (!job->receivePaused) {
        job->receivePaused = true;
        heldBack.push_back(job);
    }
    return false;
}

void TransferSessionCore::refillReceiveBudget()
{
    const qint64 now = nowNs();
    if (receiveLimit > 0) {
        const double elapsed = double(now - budgetRefilledAtNs) / 1e9;
        receiveBudget = std::min(receiveBudget + elapsed * double(receiveLimit), double(receiveLimit) * kBurstSeconds);
    }
    budgetRefilledAtNs = now;
    // Without a limit every held transfer goes on; with one, as many as the bucket lets.
    while (!heldBack.empty() && (receiveLimit <= 0 || receiveBudget > 0)) {
        TransferJob *job = heldBack.front();
        heldBack.erase(heldBack.begin());
        job->receivePaused = false;
        // curl hands over the held bytes from inside this call; they may pause it again.
        curl_easy_pause(job->easy, CURLPAUSE_CONT);
    }
}

int TransferSessionCore::pollTimeoutMs() const { return heldBack.empty() ? 1000 : kRefillMs; }
