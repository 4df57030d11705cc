// Whether a row of the download list can be acted on as it stands. The file is ours, but it may
// have been edited, damaged or written by a faulty build; a row that would make the engine fetch
// wrong ranges, write outside its file or key a download wrongly is left out of the list (and in
// the file) with the reason, and the other rows load.
#pragma once

#include "StoredDownload.h"

#include <QString>
#include <optional>

// Why the row with the id text `idText`, loaded as `download` with its chunks in index order,
// cannot be used; nothing when it can.
std::optional<QString> storedRowProblem(const QString &idText, const StoredDownload &download);
