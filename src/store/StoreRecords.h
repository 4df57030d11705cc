// The rows of the download list: reading them all and each kind of change, on one open database.
// Every function returns an error text, empty on success; none opens a transaction of its own.
#pragma once

#include "StoredDownload.h"

#include <QHash>
#include <QSqlDatabase>

namespace StoreRecords {
// The rows that validate (StoredRowCheck) go to `downloads`, the others to `skipped`.
QString loadAll(QSqlDatabase &database, QList<StoredDownload> &downloads, QList<SkippedRow> &skipped);
// Inserts or replaces the download and its whole chunk plan.
QString save(QSqlDatabase &database, const StoredDownload &download);
QString replaceChunks(QSqlDatabase &database, const QUuid &id, const QList<StoredChunk> &chunks);
// chunk index -> durable bytes
QString updateProgress(QSqlDatabase &database, const QUuid &id, const QHash<int, qint64> &progress);
QString remove(QSqlDatabase &database, const QUuid &id);
QString removeCompleted(QSqlDatabase &database);
// Numbers the listed downloads 0, 1, ...; others keep their places after them.
QString setOrder(QSqlDatabase &database, const QList<QUuid> &order);
// Runs a statement without values (a savepoint's, say), prepared once per connection.
QString run(QSqlDatabase &database, const QString &statement);
// Lets go of the statements prepared on the connection; before it closes.
void forgetStatements(const QString &connectionName);
}  // namespace StoreRecords
