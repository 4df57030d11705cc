// How a file of a given size is split into ranges for n connections.
#pragma once

#include "model/DownloadChunk.h"

#include <QList>

// n ranges of filesize / n bytes, the last taking the remainder; never an empty range
// (n is capped at the size, and at least 1).
QList<DownloadChunk> planChunks(qint64 filesize, qint64 connections);
