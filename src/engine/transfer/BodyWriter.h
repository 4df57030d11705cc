// Helpers of the body writer shared with the loop and the request set-up.
#pragma once

#include <QString>

// Size of the file at `path`, -1 when there is none.
qint64 fileSize(const QString &path);
// Milliseconds on a steady clock: paces the progress reports.
qint64 steadyNowMs();
