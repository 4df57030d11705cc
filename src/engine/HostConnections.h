// How the running downloads of one host share its connections: no more than the connection
// setting for the host, the first in the queue first.
#pragma once

#include <QList>

// Connections for each download, in queue order, from `budget` for their host: each gets one
// while any are left, then the rest go to the first ones, up to what each wants. A download left
// with none waits for a connection to come free.
QList<int> shareConnections(int budget, const QList<int> &wants);
