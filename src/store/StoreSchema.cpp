#include "StoreSchema.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>

namespace {
// Version 1: the list and its chunk plans.
const char *const schema1[] = {
    "CREATE TABLE downloads ("
    " id TEXT PRIMARY KEY,"
    " url TEXT NOT NULL,"
    " filename TEXT NOT NULL,"
    " destination TEXT NOT NULL,"
    " size INTEGER NOT NULL,"
    " status TEXT NOT NULL,"
    " error_message TEXT,"
    " validator TEXT NOT NULL DEFAULT '',"
    " added_at INTEGER,"
    " finished_at INTEGER,"
    " list_order INTEGER NOT NULL,"
    " cookies TEXT NOT NULL DEFAULT '',"
    " headers TEXT NOT NULL DEFAULT '[]')",
    "CREATE TABLE chunks ("
    " download_id TEXT NOT NULL REFERENCES downloads(id) ON DELETE CASCADE,"
    " idx INTEGER NOT NULL,"
    " start_byte INTEGER NOT NULL,"
    " end_byte INTEGER NOT NULL,"
    " durable_bytes INTEGER NOT NULL,"
    " PRIMARY KEY (download_id, idx)) WITHOUT ROWID",
};

// Version 2: the URL a download was redirected to.
const char *const migrationTo2[] = {
    "ALTER TABLE downloads ADD COLUMN final_url TEXT NOT NULL DEFAULT ''",
};

// Version 3: which partial file a download writes, and downloads accepted before their probe.
const char *const migrationTo3[] = {
    "ALTER TABLE downloads ADD COLUMN partial_name TEXT NOT NULL DEFAULT ''",
    "ALTER TABLE downloads ADD COLUMN partial_device INTEGER NOT NULL DEFAULT 0",
    "ALTER TABLE downloads ADD COLUMN partial_inode INTEGER NOT NULL DEFAULT 0",
    "ALTER TABLE downloads ADD COLUMN awaiting_probe INTEGER NOT NULL DEFAULT 0",
};

// Version 4: the sum the finished file must have, and the version of the file a server stated it for.
const char *const migrationTo4[] = {
    "ALTER TABLE downloads ADD COLUMN expected_checksum TEXT NOT NULL DEFAULT ''",
    "ALTER TABLE downloads ADD COLUMN checksum_stated_for TEXT",
};

QString run(QSqlDatabase &database, const char *statement)
{
    QSqlQuery query(database);
    if (!query.exec(QString::fromLatin1(statement)))
        return query.lastError().text();
    return {};
}

template <size_t N>
QString runAll(QSqlDatabase &database, const char *const (&statements)[N])
{
    for (const char *statement : statements)
        if (QString error = run(database, statement); !error.isEmpty())
            return error;
    return {};
}

// user_version, or -1 when the file cannot be read as a database.
int storedVersion(QSqlDatabase &database, QString &error)
{
    QSqlQuery query(database);
    if (!query.exec(QStringLiteral("PRAGMA user_version")) || !query.next()) {
        error = query.lastError().text();
        return -1;
    }
    return query.value(0).toInt();
}

// The place of a new download is one past the last: found through an index, not by reading every
// row. Lists of earlier builds lack it; it changes nothing they read, and a list that cannot take
// it works without it.
QString withOrderIndex(QSqlDatabase &database)
{
    run(database, "CREATE INDEX IF NOT EXISTS downloads_by_order ON downloads (list_order)");
    return {};
}

int tableCount(QSqlDatabase &database)
{
    QSqlQuery query(database);
    if (!query.exec(QStringLiteral("SELECT count(*) FROM sqlite_master")) || !query.next())
        return -1;
    return query.value(0).toInt();
}
}  // namespace

QString StoreSchema::prepare(QSqlDatabase &database)
{
    const QString path = database.databaseName();
    QString readError;
    const int version = storedVersion(database, readError);
    if (version < 0 || (version == 0 && tableCount(database) != 0))
        return QStringLiteral("%1 is not a Kestrify download list (%2); it was left untouched.")
            .arg(path, readError.isEmpty() ? QStringLiteral("unknown tables") : readError);
    if (version > currentVersion)
        return QStringLiteral("%1 was written by a newer Kestrify (list version %2; this one reads up to %3); "
                              "it was left untouched.")
            .arg(path)
            .arg(version)
            .arg(currentVersion);
    if (version == currentVersion)
        return withOrderIndex(database);

    if (!database.transaction())
        return database.lastError().text();
    QString error;
    if (version < 1)
        error = runAll(database, schema1);
    if (error.isEmpty() && version < 2)
        error = runAll(database, migrationTo2);
    if (error.isEmpty() && version < 3)
        error = runAll(database, migrationTo3);
    if (error.isEmpty() && version < 4)
        error = runAll(database, migrationTo4);
    if (error.isEmpty())
        error = run(database, QStringLiteral("PRAGMA user_version = %1").arg(currentVersion).toLatin1().constData());
    if (!error.isEmpty()) {
        database.rollback();
        return QStringLiteral("Cannot prepare the download list %1: %2").arg(path, error);
    }
    if (!database.commit())
        return database.lastError().text();
    return withOrderIndex(database);
}
