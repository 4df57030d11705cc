// The tables of the download list, their version (PRAGMA user_version) and the steps between versions.
#pragma once

#include <QSqlDatabase>
#include <QString>

namespace StoreSchema {
constexpr int currentVersion = 4;

// Brings an open database to the current version: creates the tables in an empty file, or
// migrates an older version. Refuses, without writing anything, a file from a newer version or
// one that is not a download list. Returns an error text, empty on success.
QString prepare(QSqlDatabase &database);
}  // namespace StoreSchema
