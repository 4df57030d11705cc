/*
 * Translates between StoredDownload values and the rows of the downloads and chunks tables. Saving
 * writes the download's row first and its chunks after, because chunks refer to that row; loading
 * reads both tables, joins them by id text and only then sorts out rows that fail the check. Most
 * changes run through statements cached by connection name and SQL text, while reads that hand
 * rows back use a query of their own. A function stops at its first error and leaves earlier
 * statements in effect, so the caller must wrap each call in a transaction or savepoint.
 */
#include "StoreRecords.h"

#include "StoredRowCheck.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <functional>
#include <optional>

namespace {
// The one spelling of an id used for writing, updating and deleting: upper case without braces, so
// {0a1b...} becomes 0A1B.... SQLite compares text by case unless told otherwise, so another
// spelling would match no row.
QString idKey(const QUuid &id) { return id.toString(QUuid::WithoutBraces).toUpper(); }

// Text columns are NOT NULL; a null QString would bind as NULL.
QVariant text(const QString &value) { return value.isNull() ? QVariant(QStringLiteral("")) : QVariant(value); }

// Stores milliseconds since the epoch, so one second past it becomes 1000. An invalid time becomes
// NULL, which timeFrom turns back into an invalid one.
QVariant timeValue(const QDateTime &time) { return time.isValid() ? QVariant(time.toMSecsSinceEpoch()) : QVariant(); }

QDateTime timeFrom(const QVariant &value)
{
    // NULL is tested first because toLongLong() would make it 0, a valid time in 1970. The result
    // is in UTC whatever zone the saved time had; the instant is the same.
    return value.isNull() ? QDateTime() : QDateTime::fromMSecsSinceEpoch(value.toLongLong(), Qt::UTC);
}

// Writes an array of pairs rather than an object, so that order and repeated names survive: two
// Accept headers give [["Accept","a"],["Accept","b"]]. No headers give [].
QString headersText(const QList<QPair<QString, QString>> &headers)
{
    QJsonArray array;
    for (const auto &[name, value] : headers)
        array.append(QJsonArray{name, value});
    return QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Compact));
}

// Reads what headersText wrote. Text that is not a JSON array gives an empty list, and an entry
// without exactly two elements is dropped without an error.
QList<QPair<QString, QString>> headersFrom(const QString &text)
{
    QList<QPair<QString, QString>> headers;
    for (const QJsonValue &entry : QJsonDocument::fromJson(text.toUtf8()).array()) {
        const QJsonArray pair = entry.toArray();
        if (pair.size() == 2)
            headers.append({pair[0].toString(), pair[1].toString()});
    }
    return headers;
}

// The statements of each open connection that every change runs, prepared once. Used on the
// store's thread only.
QHash<QString, QHash<QString, QSqlQuery>> &preparedStatements()
{
    // One cache per thread, as a connection and its queries belong to one thread. The outer key is
    // the connection name, the inner one the SQL text.
    thread_local QHash<QString, QHash<QString, QSqlQuery>> statements;
    return statements;
}

// Runs the statement `sql` of the connection, prepared once, with positional values; `read`, when
// given, reads its rows before the statement is reset.
QString execPrepared(QSqlDatabase &database, const QString &sql, const QVariantList &values,
                     const std::function<void(QSqlQuery &)> &read)
{
    QHash<QString, QSqlQuery> &statements = preparedStatements()[database.connectionName()];
    auto statement = statements.find(sql);
    if (statement == statements.end()) {
        QSqlQuery query(database);
        // A statement that fails to prepare is not cached, so the next call tries again.
        if (!query.prepare(sql))
            return query.lastError().text();
        statement = statements.insert(sql, std::move(query));
    }
    QSqlQuery &query = *statement;
    // Binding by position overwrites the values of the previous run. Each use of the same SQL text
    // must give as many values as it has placeholders, or old ones would remain.
    for (qsizetype index = 0; index < values.size(); ++index)
        query.bindValue(int(index), values[index]);
    const bool ran = query.exec();
    // The error text is taken before finish() resets the query.
    const QString error = ran ? QString() : query.lastError().text();
    if (ran && read)
        read(query);
    // Keeps the statement prepared but ends its run; a SELECT left after its first row, as
    // firstValue does, would otherwise keep its cursor open.
    query.finish();
    return error;
}

// Runs one statement with positional values; a query that returns rows hands them to `result`.
QString exec(QSqlDatabase &database, const QString &sql, const QVariantList &values, QSqlQuery *result = nullptr)
{
    // The caller steps through these rows after the return, so they need a query of their own: a
    // cached one is finished before execPrepared returns and may run again at any time.
    if (result) {
        QSqlQuery query(database);
        if (!query.prepare(sql))
            return query.lastError().text();
        for (const QVariant &value : values)
            query.addBindValue(value);
        if (!query.exec())
            return query.lastError().text();
        *result = std::move(query);
        return {};
    }
    return execPrepared(database, sql, values, {});
}

// The first column of the first row `sql` gives, through its statement prepared once; nothing when
// there is no row (or an error, in `error`).
std::optional<qint64> firstValue(QSqlDatabase &database, const QString &sql, const QVariantList &values, QString &error)
{
    // Stays unset both when there is no row and on an error, so callers must look at `error` to
    // tell the two apart. A NULL in the first column counts as a value and gives 0.
    std::optional<qint64> value;
    error = execPrepared(database, sql, values, [&value](QSqlQuery &query) {
        if (query.next())
            value = query.value(0).toLongLong();
    });
    return value;
}

// Needs the download's row to exist and its old chunks to be gone: (download_id, idx) is the
// primary key, so a repeated index makes the insert fail.
QString insertChunks(QSqlDatabase &database, const QString &key, const QList<StoredChunk> &chunks)
{
    for (const StoredChunk &chunk : chunks) {
        if (QString error = exec(database,
                                 QStringLiteral("INSERT INTO chunks (download_id, idx, start_byte, end_byte, durable_bytes) "
                                                "VALUES (?, ?, ?, ?, ?)"),
                                 {key, chunk.index, chunk.start, chunk.end, chunk.durableBytes});
            !error.isEmpty())
            return error;
    }
    return {};
}

// Finds the list position for a download saved without one. A row already in the table keeps its
// place, so saving it again does not move it; a new one goes one past the largest, so places 0, 1
// and 4 give 5.
QString placeFor(QSqlDatabase &database, const QString &key, qint64 &place)
{
    QString error;
    if (const auto kept = firstValue(database, QStringLiteral("SELECT list_order FROM downloads WHERE id = ?"), {key}, error)) {
        place = *kept;
        return {};
    }
    if (!error.isEmpty())
        return error;
    // On an empty table MAX gives NULL, and NULL + 1 is still NULL, so COALESCE yields 0. The
    // value_or(0) matters only after an error, which is returned.
    place = firstValue(database, QStringLiteral("SELECT COALESCE(MAX(list_order) + 1, 0) FROM downloads"), {}, error)
                .value_or(0);
    return error;
}
}  // namespace

// The text is the cache key, so each distinct statement stays cached until forgetStatements; meant
// for a few fixed texts.
QString StoreRecords::run(QSqlDatabase &database, const QString &statement) { return exec(database, statement, {}); }

// Clears the cache of the calling thread only, so it must run on the thread that used the
// connection.
void StoreRecords::forgetStatements(const QString &connectionName) { preparedStatements().remove(connectionName); }

// `downloads` must be empty on entry, because keys[i] and downloads[i] are matched by position.
// After an error in the chunk query it still holds unchecked rows, which the caller must discard.
QString StoreRecords::loadAll(QSqlDatabase &database, QList<StoredDownload> &downloads, QList<SkippedRow> &skipped)
{
    QSqlQuery rows(database);
    // Values are read below by column number, so the order of this list and the numbers must
    // change together.
    QString error = exec(database,
                         QStringLiteral("SELECT id, url, final_url, filename, destination, size, status, error_message, "
                                        "validator, added_at, finished_at, list_order, cookies, headers, partial_name, "
                                        "partial_device, partial_inode, awaiting_probe, expected_checksum, "
                                        "checksum_stated_for FROM downloads ORDER BY list_order, added_at"),
                         {}, &rows);
    if (!error.isEmpty())
        return error;
    QHash<QString, qsizetype> byKey;
    QStringList keys;  // the id text of each row, as the file holds it
    while (rows.next()) {
        StoredDownload download;
        download.id = QUuid::fromString(rows.value(0).toString());
        download.url = QUrl(rows.value(1).toString());
        download.finalUrl = QUrl(rows.value(2).toString());
        download.filename = rows.value(3).toString();
        download.destination = rows.value(4).toString();
        download.size = rows.value(5).toLongLong();
        // An unknown status text loads as failed instead of losing the row.
        download.status = statusFromRawValue(rows.value(6).toString()).value_or(DownloadStatus::failed);
        if (!rows.value(7).isNull())
            download.errorMessage = rows.value(7).toString();
        download.validator = rows.value(8).toString();
        download.addedAt = timeFrom(rows.value(9));
        download.finishedAt = timeFrom(rows.value(10));
        download.listOrder = rows.value(11).toLongLong();
        download.cookies = rows.value(12).toString();
        download.headers = headersFrom(rows.value(13).toString());
        download.partialName = rows.value(14).toString();
        // save casts the unsigned device and inode numbers to signed ones, as SQLite integers are
        // signed. The conversion back restores the same bits: 2^64 - 1 is stored as -1 and read as
        // 2^64 - 1.
        download.partialDevice = rows.value(15).toULongLong();
        download.partialInode = rows.value(16).toULongLong();
        download.awaitingProbe = rows.value(17).toInt() != 0;
        download.expectedChecksum = rows.value(18).toString();
        if (!rows.value(19).isNull())
            download.checksumStatedFor = rows.value(19).toString();
        // Keyed by the id text as stored, since chunks hold that same text, and mapped to an index
        // because the list may reallocate as it grows.
        byKey.insert(rows.value(0).toString(), downloads.size());
        keys.append(rows.value(0).toString());
        downloads.append(download);
    }

    QSqlQuery chunks(database);
    error = exec(database,
                 QStringLiteral("SELECT download_id, idx, start_byte, end_byte, durable_bytes FROM chunks "
                                "ORDER BY download_id, idx"),
                 {}, &chunks);
    if (!error.isEmpty())
        return error;
    while (chunks.next()) {
        // Chunks without a download row are passed over.
        const auto owner = byKey.constFind(chunks.value(0).toString());
        if (owner == byKey.constEnd())
            continue;
        downloads[*owner].chunks.append({chunks.value(1).toInt(), chunks.value(2).toLongLong(),
                                         chunks.value(3).toLongLong(), chunks.value(4).toLongLong()});
    }

    QList<StoredDownload> usable;
    // The check waits until the chunks are attached, so that it is given the whole download.
    // Usable rows keep their list order.
    for (qsizetype i = 0; i < downloads.size(); ++i) {
        if (const std::optional<QString> problem = storedRowProblem(keys[i], downloads[i]))
            skipped.append({keys[i], *problem});
        else
            usable.append(std::move(downloads[i]));
    }
    downloads = std::move(usable);
    return {};
}

QString StoreRecords::save(QSqlDatabase &database, const StoredDownload &download)
{
    const QString key = idKey(download.id);
    qint64 place = download.listOrder;
    // A negative place asks for one; any other is written as given and can move an existing row.
    // The chosen place goes only into the table, as `download` is const.
    if (place < 0)
        if (QString error = placeFor(database, key, place); !error.isEmpty())
            return error;
    // The values follow the order of the column list. On a known id the row is updated in place,
    // not deleted and inserted again, so the cascade to its chunks is not set off.
    const QString error = exec(
        database,
        QStringLiteral("INSERT INTO downloads (id, url, final_url, filename, destination, size, status, error_message, "
                       "validator, added_at, finished_at, list_order, cookies, headers, partial_name, "
                       "partial_device, partial_inode, awaiting_probe, expected_checksum, checksum_stated_for) "
                       "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) "
                       "ON CONFLICT(id) DO UPDATE SET url = excluded.url, final_url = excluded.final_url, "
                       "filename = excluded.filename, destination = excluded.destination, size = excluded.size, "
                       "status = excluded.status, error_message = excluded.error_message, "
                       "validator = excluded.validator, added_at = excluded.added_at, "
                       "finished_at = excluded.finished_at, list_order = excluded.list_order, "
                       "cookies = excluded.cookies, headers = excluded.headers, "
                       "partial_name = excluded.partial_name, partial_device = excluded.partial_device, "
                       "partial_inode = excluded.partial_inode, awaiting_probe = excluded.awaiting_probe, "
                       "expected_checksum = excluded.expected_checksum, "
                       "checksum_stated_for = excluded.checksum_stated_for"),
        {key, text(download.url.toString(QUrl::FullyEncoded)), text(download.finalUrl.toString(QUrl::FullyEncoded)),
         text(download.filename), text(download.destination), download.size, statusRawValue(download.status),
         download.errorMessage ? text(*download.errorMessage) : QVariant(), text(download.validator),
         timeValue(download.addedAt), timeValue(download.finishedAt), place, text(download.cookies),
         headersText(download.headers), text(download.partialName), qint64(download.partialDevice),
         qint64(download.partialInode), int(download.awaitingProbe), text(download.expectedChecksum),
         download.checksumStatedFor ? text(*download.checksumStatedFor) : QVariant()});
    if (!error.isEmpty())
        return error;
    return replaceChunks(database, download.id, download.chunks);
}

// Deleting first also removes chunks that the new plan no longer has. A failure after the delete
// leaves the plan incomplete until the caller rolls back.
QString StoreRecords::replaceChunks(QSqlDatabase &database, const QUuid &id, const QList<StoredChunk> &chunks)
{
    const QString key = idKey(id);
    if (QString error = exec(database, QStringLiteral("DELETE FROM chunks WHERE download_id = ?"), {key});
        !error.isEmpty())
        return error;
    return insertChunks(database, key, chunks);
}

// Sets absolute byte counts, not increments: {0: 4096, 2: 100} runs two updates and leaves chunk 1
// alone. An index without a row matches nothing and is no error.
QString StoreRecords::updateProgress(QSqlDatabase &database, const QUuid &id, const QHash<int, qint64> &progress)
{
    QSqlQuery query(database);
    if (!query.prepare(QStringLiteral("UPDATE chunks SET durable_bytes = ? WHERE download_id = ? AND idx = ?")))
        return query.lastError().text();
    const QString key = idKey(id);
    for (auto it = progress.begin(); it != progress.end(); ++it) {
        query.addBindValue(it.value());
        query.addBindValue(key);
        query.addBindValue(it.key());
        if (!query.exec())
            return query.lastError().text();
    }
    return {};
}

// The chunks go through ON DELETE CASCADE, which works only while foreign_keys is on for this
// connection. An unknown id deletes nothing and still succeeds.
QString StoreRecords::remove(QSqlDatabase &database, const QUuid &id)
{
    return exec(database, QStringLiteral("DELETE FROM downloads WHERE id = ?"), {idKey(id)});
}

// Compares with the same text save writes for the status; chunks follow by the same cascade.
QString StoreRecords::removeCompleted(QSqlDatabase &database)
{
    return exec(database, QStringLiteral("DELETE FROM downloads WHERE status = ?"),
                {statusRawValue(DownloadStatus::completed)});
}

// With A, B, C, D at 0 to 3 and the order D, B, the shift of 2 gives 2 to 5, then D gets 0 and B
// gets 1. A and C stay at 2 and 4, so the list reads D, B, A, C. The gap does no harm, as only the
// relative order counts.
QString StoreRecords::setOrder(QSqlDatabase &database, const QList<QUuid> &order)
{
    const qint64 shift = order.size();
    if (QString error = exec(database, QStringLiteral("UPDATE downloads SET list_order = list_order + ?"), {shift});
        !error.isEmpty())
        return error;
    for (qsizetype place = 0; place < order.size(); ++place)
        if (QString error = exec(database, QStringLiteral("UPDATE downloads SET list_order = ? WHERE id = ?"),
                                 {qint64(place), idKey(order[place])});
            !error.isEmpty())
            return error;
    return {};
}
