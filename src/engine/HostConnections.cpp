/*
 * Shares a budget in two passes: one connection each, then top-ups in order. Budget 5 with wants
 * 3, 0, 4 gives 1, 0, 1, then 3, 0, 2.
 */
#include "HostConnections.h"

#include <algorithm>

QList<int> shareConnections(int budget, const QList<int> &wants)
{
    QList<int> shares(wants.size(), 0);
    int left = std::max(0, budget);
    for (qsizetype i = 0; i < wants.size() && left > 0; ++i) {
        if (wants[i] > 0) {
            shares[i] = 1;
            --left;
        }
    }
    for (qsizetype i = 0; i < wants.size() && left > 0; ++i) {
        const int more = std::min(left, std::max(0, wants[i] - shares[i]));
        shares[i] += more;
        left -= more;
    }
    return shares;
}
