// The download list on disk: a real SQLite file in the test's own folder, read back by a second
// connection or by a new store, as the next launch would.
#include "TestEnvironment.h"
#include "TestHttpServer.h"
#include "store/DownloadStore.h"
#include "store/StoreLocation.h"

#include <QDir>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <sys/stat.h>

namespace {
// Upper limit of a wait in milliseconds, 30 seconds. The waits end as soon as their condition
// holds, so a generous value costs time only when a test fails.
constexpr int patience = 30000;
// One day in milliseconds, 86,400,000, which still fits an int. As the progress interval it keeps
// timed writes out of a test, so gathered progress is written only when something else causes it.
constexpr int never = 24 * 3600 * 1000;

// Turns the asynchronous open() into a plain call by running the event loop until the answer
// arrives.
StoreOpening openStore(DownloadStore &store)
{
    QObject context;
    std::optional<StoreOpening> result;
    store.open(&context, [&result](const StoreOpening &opening) { result = opening; });
    // The return value is not needed, because a timeout shows as an empty result in the next step.
    [[maybe_unused]] const bool answered = QTest::qWaitFor([&] { return result.has_value(); }, patience);
    // After a timeout the caller gets a failed opening with the error "no answer", so its check of
    // ok fails with a reason.
    return result.value_or(StoreOpening{false, QStringLiteral("no answer"), {}});
}

// A connection of the test's own, the way another process would see the file.
class Reader {
public:
    // The random connection name lets several readers exist beside each other and beside the
    // store's connection, since Qt keys connections by name. Without the read-only option SQLite
    // creates a missing file, which the tests that build an old list themselves rely on.
    explicit Reader(const QString &path, bool writable = false)
        : m_name(QUuid::createUuid().toString())
    {
        QSqlDatabase database = QSqlDatabase::addDatabase("QSQLITE", m_name);
        database.setDatabaseName(path);
        if (!writable)
            database.setConnectOptions("QSQLITE_OPEN_READONLY");
        database.open();
    }
    // Qt warns if a connection is removed while a handle or query still uses it. The class
    // therefore keeps just the name, and its methods fetch the database anew for their local
    // queries.
    ~Reader() { QSqlDatabase::removeDatabase(m_name); }

    // First column of the first row. A failed statement or an empty result gives an invalid
    // QVariant, which reads as 0 or empty text, so a test can poll for a row that is not there
    // yet.
    QVariant value(const QString &sql) const
    {
        QSqlQuery query(QSqlDatabase::database(m_name));
        if (!query.exec(sql) || !query.next())
            return QVariant();
        return query.value(0);
    }
    bool exec(const QString &sql) const
    {
        QSqlQuery query(QSqlDatabase::database(m_name));
        return query.exec(sql);
    }
    // Lets go of the file while the object still exists, so that what was written is complete
    // before a store opens it.
    void close() { QSqlDatabase::database(m_name).close(); }

private:
    QString m_name;
};

// The form in which the store writes an id: upper case, without braces. SQL in the tests has to
// use it too, or it matches no row.
QString key(const QUuid &id) { return id.toString(QUuid::WithoutBraces).toUpper(); }

// A record with something in each field it sets, for comparing whole records after a round trip; a
// column that is not written or not read back then breaks the equality.
StoredDownload everyField()
{
    StoredDownload download;
    download.id = QUuid::createUuid();
    // The encoded space, the ampersand and the bar have to come back exactly as they went in.
    download.url = QUrl("http://127.0.0.1:1234/files/big file.iso?token=a%20b&x=|");
    download.finalUrl = QUrl("http://127.0.0.1:1234/mirror/big-file.iso");
    download.filename = "big file.iso";
    download.destination = "/home/someone/Downloads/big file.iso";
    // Beyond 32 bits, as are most of the range limits below, so a column or conversion that is too
    // narrow would show.
    download.size = 30000000000;
    download.status = DownloadStatus::paused;
    download.errorMessage = QStringLiteral("HTTP error 503");
    // A range is its index, first byte, last byte and the bytes already on disk. The last byte is
    // included: three ranges of 10,000,000,000 bytes end at 29,999,999,999, one less than the
    // size.
    download.chunks = {{0, 0, 9999999999, 4096}, {1, 10000000000, 19999999999, 0}, {2, 20000000000, 29999999999, 77}};
    download.validator = "\"etag-1234\"";
    // The odd 123 and, below, 456 milliseconds show whether times keep their fraction of a second.
    download.addedAt = QDateTime::fromMSecsSinceEpoch(1700000000123, Qt::UTC);
    download.finishedAt = QDateTime::fromMSecsSinceEpoch(1700000999456, Qt::UTC);
    download.listOrder = 7;
    download.cookies = "session=abc; theme=dark";
    download.headers = {{"Referer", "http://127.0.0.1:1234/page"}, {"Authorization", "Bearer secret"}};
    download.partialName = ".big file.iso.kestrify-part-2";
    download.partialDevice = 0xfd01;
    // A 48-bit value, so an inode cut to 32 bits would not compare equal.
    download.partialInode = 0xfffffffff123;
    download.awaitingProbe = true;
    // 32 times "ab" makes 64 hexadecimal digits, the length of a SHA-256 sum.
    download.expectedChecksum = "sha-256=" + QString("ab").repeated(32);
    download.checksumStatedFor = "\"etag-1234\"";
    return download;
}

// A minimal record of 2000 bytes in two ranges, 0-999 and 1000-1999, with nothing downloaded. The
// tests below count on these numbers, for example on two chunk rows per download. The list order
// is left unset, so the store assigns the place.
StoredDownload plain(const QString &name, DownloadStatus status = DownloadStatus::downloading)
{
    StoredDownload download;
    download.id = QUuid::createUuid();
    download.url = QUrl("http://127.0.0.1:1/" + name);
    download.filename = name;
    download.destination = "/tmp/" + name;
    download.size = 2000;
    download.status = status;
    download.chunks = {{0, 0, 999, 0}, {1, 1000, 1999, 0}};
    download.addedAt = QDateTime::currentDateTimeUtc();
    return download;
}

QStringList names(const QList<StoredDownload> &downloads)
{
    QStringList result;
    for (const StoredDownload &download : downloads)
        result.append(download.filename);
    return result;
}

// The raw bytes of the file, for checks that must not go through SQLite.
QByteArray contentsOf(const QString &path)
{
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    return file.readAll();
}
}  // namespace

// Most cases follow one pattern: act on a DownloadStore, let it flush or go out of scope, then
// look at the file with a Reader or a second store. Requests to a store are asynchronous, so a
// test either flushes, waits in the event loop or relies on the destructor finishing the work. The
// file lives at path() inside the folder that init() replaces; folderAndFileArePrivate() uses the
// default location instead.
class DownloadStoreTest : public QObject {
    Q_OBJECT
private slots:
    void init()
    {
        // A new folder for each test and data row. Assigning it destroys the previous
        // QTemporaryDir, which deletes that folder with its files.
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
    }

    void keepsEveryFieldAndTheChunkPlan()
    {
        StoredDownload unknownSize = plain("stream");
        // A download of unknown length: size -1 and one open range whose end is -1 too, with
        // 123456 bytes already kept.
        unknownSize.size = -1;
        unknownSize.chunks = {{0, 0, -1, 123456}};
        // Larger than the 7 of everyField(), which fixes the order of the two records on reading.
        // Being set explicitly, it must also come back unchanged.
        unknownSize.listOrder = 9;
        const StoredDownload full = everyField();
        {
            // The store leaves its block without a flush, so both saves have to be in the file
            // when its destructor returns.
            DownloadStore store(path());
            QVERIFY(openStore(store).ok);
            store.save(full);
            store.save(unknownSize);
        }
        DownloadStore again(path());
        const StoreOpening opening = openStore(again);
        QVERIFY2(opening.ok, qPrintable(opening.error));
        QCOMPARE(opening.downloads.size(), 2);
        QCOMPARE(opening.downloads[0], full);
        QCOMPARE(opening.downloads[1], unknownSize);
        // 4096 + 0 + 77 = 4173, the sum over the three ranges.
        QCOMPARE(opening.downloads[0].durableBytes(), qint64(4096 + 77));
    }

    void folderAndFileArePrivate()
    {
        const QString folder = qEnvironmentVariable("XDG_DATA_HOME") + "/Kestrify";
        // Removed first so that the modes checked below are those the store itself gives a new
        // folder and file.
        QDir(folder).removeRecursively();
        QCOMPARE(StoreLocation::defaultPath(), folder + "/downloads.sqlite");
        struct stat info{};
        {
            // Without a path the store uses StoreLocation::defaultPath(), the place compared
            // above.
            DownloadStore store;
            QVERIFY(openStore(store).ok);
            store.save(everyField());
            store.flush();
            // The journal files beside it while it is open are as private as the list.
            const QStringList open = QDir(folder).entryList(QDir::Files | QDir::Hidden);
            // Guards the loop below: with just the main file present, the claim about the journal
            // files would pass without being tested.
            QVERIFY2(open.size() > 1, qPrintable(open.join(' ')));
            for (const QString &name : open) {
                QCOMPARE(::stat(QFile::encodeName(folder + "/" + name).constData(), &info), 0);
                // The mask drops the file type from st_mode and keeps the permissions with the
                // setuid, setgid and sticky bits. 0600 leaves reading and writing to the owner.
                QCOMPARE(info.st_mode & 07777, mode_t(0600));
            }
        }
        QCOMPARE(::stat(QFile::encodeName(folder).constData(), &info), 0);
        // A folder also needs the execute bit to be entered, hence 0700 and not 0600.
        QCOMPARE(info.st_mode & 07777, mode_t(0700));
        QCOMPARE(::stat(QFile::encodeName(folder + "/downloads.sqlite").constData(), &info), 0);
        QCOMPARE(info.st_mode & 07777, mode_t(0600));
        // The credentials are in the list and nowhere else once it is closed.
        QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{"downloads.sqlite"});

        // An existing folder and file with looser modes are tightened.
        ::chmod(QFile::encodeName(folder).constData(), 0755);
        ::chmod(QFile::encodeName(folder + "/downloads.sqlite").constData(), 0644);
        {
            DownloadStore store;
            // Opening alone has to tighten the modes; nothing is saved here.
            QVERIFY(openStore(store).ok);
        }
        ::stat(QFile::encodeName(folder).constData(), &info);
        QCOMPARE(info.st_mode & 07777, mode_t(0700));
        ::stat(QFile::encodeName(folder + "/downloads.sqlite").constData(), &info);
        QCOMPARE(info.st_mode & 07777, mode_t(0600));
    }

    // Builds version 1 with plain SQL, so the old layout stays fixed here whatever the store
    // creates today. The first opening checks what the migration makes of the row, the second that
    // a column added by it is really kept.
    void migratesTheFirstSchema()
    {
        const QUuid id = QUuid::createUuid();
        {
            // A list as the first version left it.
            Reader old(path(), true);
            QVERIFY(old.exec("CREATE TABLE downloads (id TEXT PRIMARY KEY, url TEXT NOT NULL, filename TEXT NOT NULL,"
                             " destination TEXT NOT NULL, size INTEGER NOT NULL, status TEXT NOT NULL,"
                             " error_message TEXT, validator TEXT NOT NULL DEFAULT '', added_at INTEGER,"
                             " finished_at INTEGER, list_order INTEGER NOT NULL, cookies TEXT NOT NULL DEFAULT '',"
                             " headers TEXT NOT NULL DEFAULT '[]')"));
            QVERIFY(old.exec("CREATE TABLE chunks (download_id TEXT NOT NULL REFERENCES downloads(id) ON DELETE CASCADE,"
                             " idx INTEGER NOT NULL, start_byte INTEGER NOT NULL, end_byte INTEGER NOT NULL,"
                             " durable_bytes INTEGER NOT NULL, PRIMARY KEY (download_id, idx)) WITHOUT ROWID"));
            // The status is stored as text and the headers as a JSON array of name and value
            // pairs.
            QVERIFY(old.exec(QString("INSERT INTO downloads VALUES ('%1', 'http://127.0.0.1:1/old.bin', 'old.bin',"
                                     " '/tmp/old.bin', 5000, 'Paused', NULL, 'Tue, 01 Aug 2023 10:00:00 GMT',"
                                     " 1690000000000, NULL, 0, 'c=1', '[[\"Referer\",\"http://127.0.0.1:1/\"]]')")
                                 .arg(key(id))));
            // The first range holds 1000 of its 2500 bytes, the second is complete. Both counts
            // have to survive, or the download would fetch bytes again.
            QVERIFY(old.exec(QString("INSERT INTO chunks VALUES ('%1', 0, 0, 2499, 1000), ('%1', 1, 2500, 4999, 2500)")
                                 .arg(key(id))));
            // SQLite's user_version carries the number of the list's layout, which tells the store
            // what there is to migrate.
            QVERIFY(old.exec("PRAGMA user_version = 1"));
            old.close();
        }
        {
            DownloadStore store(path());
            const StoreOpening opening = openStore(store);
            QVERIFY2(opening.ok, qPrintable(opening.error));
            QCOMPARE(opening.downloads.size(), 1);
            const StoredDownload &old = opening.downloads[0];
            QCOMPARE(old.id, id);
            QCOMPARE(old.url, QUrl("http://127.0.0.1:1/old.bin"));
            QVERIFY(old.finalUrl.isEmpty());
            QCOMPARE(old.status, DownloadStatus::paused);
            QCOMPARE(old.validator, QString("Tue, 01 Aug 2023 10:00:00 GMT"));
            QCOMPARE(old.headers, (QList<QPair<QString, QString>>{{"Referer", "http://127.0.0.1:1/"}}));
            QCOMPARE(old.chunks, (QList<StoredChunk>{{0, 0, 2499, 1000}, {1, 2500, 4999, 2500}}));
            // Its partial file is not known by identity, and it was probed.
            QVERIFY(old.partialName.isEmpty());
            QCOMPARE(old.partialInode, quint64(0));
            QVERIFY(!old.awaitingProbe);
            // A copy of the loaded record with one more field, so the save also has to carry the
            // migrated values along.
            StoredDownload redirected = old;
            redirected.finalUrl = QUrl("http://127.0.0.1:1/moved/old.bin");
            store.save(redirected);
        }
        // Version 1 is taken all the way to 4 in a single opening.
        QCOMPARE(Reader(path()).value("PRAGMA user_version").toInt(), 4);
        DownloadStore again(path());
        const StoreOpening opening = openStore(again);
        QCOMPARE(opening.downloads.value(0).finalUrl, QUrl("http://127.0.0.1:1/moved/old.bin"));
    }

    // A list of the third version: its downloads load without a sum to verify, and one can be kept.
    void migratesTheThirdSchema()
    {
        const QUuid id = QUuid::createUuid();
        {
            Reader old(path(), true);
            // The table of version 1 with five more columns at the end: the final URL, three for
            // the partial file, and the pending probe.
            QVERIFY(old.exec("CREATE TABLE downloads (id TEXT PRIMARY KEY, url TEXT NOT NULL, filename TEXT NOT NULL,"
                             " destination TEXT NOT NULL, size INTEGER NOT NULL, status TEXT NOT NULL,"
                             " error_message TEXT, validator TEXT NOT NULL DEFAULT '', added_at INTEGER,"
                             " finished_at INTEGER, list_order INTEGER NOT NULL, cookies TEXT NOT NULL DEFAULT '',"
                             " headers TEXT NOT NULL DEFAULT '[]', final_url TEXT NOT NULL DEFAULT '',"
                             " partial_name TEXT NOT NULL DEFAULT '', partial_device INTEGER NOT NULL DEFAULT 0,"
                             " partial_inode INTEGER NOT NULL DEFAULT 0, awaiting_probe INTEGER NOT NULL DEFAULT 0)"));
            QVERIFY(old.exec("CREATE TABLE chunks (download_id TEXT NOT NULL REFERENCES downloads(id) ON DELETE CASCADE,"
                             " idx INTEGER NOT NULL, start_byte INTEGER NOT NULL, end_byte INTEGER NOT NULL,"
                             " durable_bytes INTEGER NOT NULL, PRIMARY KEY (download_id, idx)) WITHOUT ROWID"));
            // One value for each of the 18 columns, in the order of the table above, as the INSERT
            // names no columns.
            QVERIFY(old.exec(QString("INSERT INTO downloads VALUES ('%1', 'http://127.0.0.1:1/third.bin', 'third.bin',"
                                     " '/tmp/third.bin', 5000, 'Downloading', NULL, '\"v3\"', 1690000000000, NULL, 0, '',"
                                     " '[]', '', '.third.bin.kestrify-part-1', 64769, 4242, 0)")
                                 .arg(key(id))));
            QVERIFY(old.exec(QString("INSERT INTO chunks VALUES ('%1', 0, 0, 4999, 5000)").arg(key(id))));
            QVERIFY(old.exec("PRAGMA user_version = 3"));
            old.close();
        }
        // 64 times "0f" makes 128 hexadecimal digits, the length of a SHA-512 sum.
        const QString sum = "sha-512=" + QString("0f").repeated(64);
        {
            DownloadStore store(path());
            const StoreOpening opening = openStore(store);
            QVERIFY2(opening.ok, qPrintable(opening.error));
            QCOMPARE(opening.downloads.size(), 1);
            const StoredDownload &old = opening.downloads[0];
            QCOMPARE(old.id, id);
            QCOMPARE(old.status, DownloadStatus::downloading);
            QCOMPARE(old.validator, QString("\"v3\""));
            QCOMPARE(old.partialName, QString(".third.bin.kestrify-part-1"));
            QCOMPARE(old.partialInode, quint64(4242));
            QCOMPARE(old.chunks, (QList<StoredChunk>{{0, 0, 4999, 5000}}));
            QVERIFY(old.expectedChecksum.isEmpty());
            // The optional is unset because no sum has been stated at all, which is different from
            // one stated for an unnamed version.
            QVERIFY(!old.checksumStatedFor);
            StoredDownload checked = old;
            checked.expectedChecksum = sum;
            checked.checksumStatedFor = QString();  // stated by a server that names no version
            store.save(checked);
            store.flush();
        }
        Reader reader(path());
        QCOMPARE(reader.value("PRAGMA user_version").toInt(), 4);
        QCOMPARE(reader.value("SELECT expected_checksum FROM downloads").toString(), sum);
        // Looks at the column itself: the null QString saved above has to be written as empty
        // text. As NULL it would load as an unset optional and the difference would be lost.
        QCOMPARE(reader.value("SELECT checksum_stated_for IS NOT NULL FROM downloads").toInt(), 1);
        reader.close();
        DownloadStore again(path());
        const StoredDownload back = openStore(again).downloads.value(0);
        QCOMPARE(back.expectedChecksum, sum);
        // QString() and QString("") compare equal, so what this really checks is that the optional
        // holds a value.
        QCOMPARE(back.checksumStatedFor, std::optional<QString>(QString("")));
    }

    void refusesAFileItCannotRead_data()
    {
        QTest::addColumn<QStringList>("statements");
        QTest::addColumn<QByteArray>("rawBytes");
        QTest::addColumn<QString>("message");
        // One above the current version 4. The expected messages are fragments, since the full
        // text says more than the part that is compared.
        QTest::newRow("newer version") << QStringList{"CREATE TABLE downloads (id TEXT, future TEXT)",
                                                      "INSERT INTO downloads VALUES ('x', 'y')", "PRAGMA user_version = 5"}
                                       << QByteArray() << "written by a newer Kestrify (list version 5";
        // SQLite gives a database that never set it a user_version of 0, the same as a brand-new
        // file, so the tables have to tell that this one belongs to someone else.
        QTest::newRow("another program's tables") << QStringList{"CREATE TABLE notes (text TEXT)"} << QByteArray()
                                                  << "is not a Kestrify download list";
        QTest::newRow("not a database") << QStringList{} << testBytes(8192, 5) << "is not a Kestrify download list";
    }
    void refusesAFileItCannotRead()
    {
        QFETCH(QStringList, statements);
        QFETCH(QByteArray, rawBytes);
        QFETCH(QString, message);
        // Rows without statements describe a file that is no database, so their bytes are written
        // directly.
        if (statements.isEmpty()) {
            QFile file(path());
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(rawBytes);
        } else {
            Reader writer(path(), true);
            for (const QString &statement : statements)
                QVERIFY(writer.exec(statement));
            writer.close();
        }
        // Taken after the writer has closed and before the store opens, so any difference at the
        // end comes from the store.
        const QByteArray before = contentsOf(path());
        {
            DownloadStore store(path());
            const StoreOpening opening = openStore(store);
            QVERIFY(!opening.ok);
            QVERIFY2(opening.error.contains(message), qPrintable(opening.error));
            // The message also has to tell the user that the file was not changed, which the last
            // checks then confirm.
            QVERIFY2(opening.error.contains("left untouched"), qPrintable(opening.error));
            QVERIFY(opening.downloads.isEmpty());
            // Nothing asked of a refused store reaches the file.
            store.save(everyField());
            store.recordProgress(QUuid::createUuid(), 0, 10);
            store.removeCompleted();
            store.flush();
            // Save, progress and removal were each asked for above; none may count as a write.
            QCOMPARE(store.writeCount(), 0);
        }
        // Byte for byte, so even a changed header or version number would show. The listing after
        // it rules out journal files or copies left in the folder.
        QCOMPARE(contentsOf(path()), before);
        QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files | QDir::Hidden), QStringList{"downloads.sqlite"});
    }

    // Saves asked for together are committed together; one that fails (two ranges under one
    // index) leaves no part of itself and takes none of the others with it, and each caller hears
    // how its own went.
    void aFailedSaveAmongOthersFailsAlone()
    {
        const StoredDownload before = plain("before");
        StoredDownload broken = plain("broken");
        // Two ranges with index 0 under one download clash in the primary key of the chunks table.
        // The first could be inserted by itself, so the failure comes after part of the record has
        // been written.
        broken.chunks = {{0, 0, 999, 0}, {0, 1000, 1999, 0}};
        const StoredDownload after = plain("after");
        DownloadStore store(path());
        QObject context;
        std::optional<StoreOpening> opening;
        // The answer is not waited for, so the saves that follow are asked for while the opening
        // is still under way.
        store.open(&context, [&](const StoreOpening &answer) { opening = answer; });
        // Asked for before the file is open: queued behind the opening, they are written as one batch.
        QHash<QString, bool> committed;
        // The name is captured by value, because the callback runs after the loop variable is
        // gone. `committed` is captured by reference and outlives the wait below.
        for (const StoredDownload &download : {before, broken, after})
            store.save(download, &context, [&committed, name = download.filename](bool written) { committed.insert(name, written); });
        // The three names are distinct, so three entries mean that each save has been answered,
        // the failed one included.
        QTRY_COMPARE_WITH_TIMEOUT(committed.size(), 3, patience);
        QVERIFY(opening && opening->ok);
        QCOMPARE(committed.value("before"), true);
        QCOMPARE(committed.value("broken"), false);
        QCOMPARE(committed.value("after"), true);
        store.flush();
        Reader reader(path());
        // The inner query sorts first, because group_concat promises no order of its own.
        QCOMPARE(reader.value("SELECT group_concat(filename) FROM (SELECT filename FROM downloads ORDER BY list_order)").toString(),
                 QString("before,after"));
        // Nothing of the failed record may remain, not even its first, valid range. The four rows
        // counted next are two each for "before" and "after".
        QCOMPARE(reader.value(QString("SELECT count(*) FROM chunks WHERE download_id = '%1'").arg(key(broken.id))).toInt(), 0);
        QCOMPARE(reader.value("SELECT count(*) FROM chunks").toInt(), 4);
    }

    // Five downloads, of which two are removed by id and two as completed. Only "running" is left,
    // and the chunks of the others have to go with them.
    void removesFromTheList()
    {
        const StoredDownload done1 = plain("done1", DownloadStatus::completed);
        const StoredDownload broken = plain("broken", DownloadStatus::failed);
        const StoredDownload running = plain("running");
        const StoredDownload done2 = plain("done2", DownloadStatus::completed);
        const StoredDownload cancelled = plain("cancelled", DownloadStatus::paused);
        DownloadStore store(path());
        QVERIFY(openStore(store).ok);
        for (const StoredDownload &download : {done1, broken, running, done2, cancelled})
            store.save(download);
        store.remove(broken.id);     // Remove from list
        // Progress still waiting for its batch when the download is removed must not bring a row
        // back or break the removal.
        store.recordProgress(cancelled.id, 0, 500);
        store.remove(cancelled.id);  // cancel
        store.removeCompleted();     // Clear completed
        store.flush();
        Reader reader(path());
        QCOMPARE(reader.value("SELECT group_concat(filename) FROM downloads").toString(), QString("running"));
        // Two rows in total and two for "running" together show that no range of a removed
        // download is left behind.
        QCOMPARE(reader.value("SELECT count(*) FROM chunks").toInt(), 2);
        QCOMPARE(reader.value(QString("SELECT count(*) FROM chunks WHERE download_id = '%1'").arg(key(running.id))).toInt(),
                 2);
    }

    void gathersProgressIntoFewWrites()
    {
        StoredDownload download = plain("busy");
        DownloadStore store(path());
        // Set before opening; with the default interval a timed write could fall into the loop and
        // spoil the count.
        store.setProgressInterval(never);
        QVERIFY(openStore(store).ok);
        store.save(download);
        // Gets the save out of the way, so that the difference counted below belongs to the
        // progress alone.
        store.flush();
        const int writesBefore = store.writeCount();
        // 2000 calls end in a single write that carries the latest value of each range: 1000 for
        // the first and 1000 / 2 = 500 for the second.
        for (qint64 bytes = 1; bytes <= 1000; ++bytes) {
            store.recordProgress(download.id, 0, bytes);
            store.recordProgress(download.id, 1, bytes / 2);
        }
        store.flush();
        QCOMPARE(store.writeCount() - writesBefore, 1);
        Reader reader(path());
        QCOMPARE(reader.value(QString("SELECT group_concat(durable_bytes) FROM (SELECT durable_bytes FROM chunks"
                                      " WHERE download_id = '%1' ORDER BY idx)")
                                  .arg(key(download.id)))
                     .toString(),
                 QString("1000,500"));
    }

    // The store keeps its default interval here and is never flushed, so the progress has to reach
    // the file by its own timer while the event loop runs.
    void progressArrivesWithoutAFlush()
    {
        const StoredDownload download = plain("steady");
        DownloadStore store(path());
        QVERIFY(openStore(store).ok);
        store.save(download);
        store.recordProgress(download.id, 1, 321);
        const QString sql = QString("SELECT durable_bytes FROM chunks WHERE download_id = '%1' AND idx = 1").arg(key(download.id));
        // A new connection for each attempt, which sees what has been committed by then. Until the
        // row exists the value reads as 0 and the wait goes on.
        QTRY_COMPARE_WITH_TIMEOUT(Reader(path()).value(sql).toLongLong(), qint64(321), patience);
    }

    // With the interval at one day, a change of status has to reach the file without waiting for
    // the progress batch, and the progress recorded after it must stay behind until the flush.
    void stateChangesAreWrittenAtOnce()
    {
        const StoredDownload download = plain("finishing");
        DownloadStore store(path());
        store.setProgressInterval(never);
        QVERIFY(openStore(store).ok);
        store.save(download);
        StoredDownload failed = download;
        failed.status = DownloadStatus::failed;
        failed.errorMessage = QStringLiteral("HTTP error 500");
        failed.finishedAt = QDateTime::currentDateTimeUtc();
        store.save(failed);
        store.recordProgress(download.id, 0, 1000);
        // Joins both columns into one text, so a single comparison shows that they were written
        // together. In SQL the result is NULL while the message is NULL, so the first save cannot
        // match.
        const QString status = QString("SELECT status || ':' || error_message FROM downloads WHERE id = '%1'").arg(key(download.id));
        QTRY_COMPARE_WITH_TIMEOUT(Reader(path()).value(status).toString(), QString("Failed:HTTP error 500"), patience);
        // Progress waits for its batch.
        QCOMPARE(Reader(path()).value("SELECT max(durable_bytes) FROM chunks").toLongLong(), qint64(0));
        // The 1000 bytes recorded above were only gathered; the flush writes them, and the same
        // query goes from 0 to 1000.
        store.flush();
        QCOMPARE(Reader(path()).value("SELECT max(durable_bytes) FROM chunks").toLongLong(), qint64(1000));
    }

    void aNewRecordOrPlanReplacesGatheredProgress()
    {
        const StoredDownload download = plain("changed");
        // Work stealing split the second range in two.
        StoredDownload split = download;
        // The range 1000-1999 becomes 1000-1499 and 1500-1999, with 300 and 10 bytes recorded in
        // the plan itself.
        split.chunks = {{0, 0, 999, 0}, {1, 1000, 1499, 300}, {2, 1500, 1999, 10}};
        {
            DownloadStore store(path());
            store.setProgressInterval(never);
            QVERIFY(openStore(store).ok);
            store.save(download);
            // Gathered but not yet written when the same download is saved again with zero bytes.
            // Written afterwards, the 900 would claim bytes of a file that no longer exists.
            store.recordProgress(download.id, 0, 900);
            store.save(download);  // the server's file changed: from zero
            // Meant for the old second range. Applied to the new plan it would put 700 bytes into
            // a range of 500, so the save has to drop it and leave 300.
            store.recordProgress(download.id, 1, 700);
            store.save(split);
            // Recorded after the last save, so this one counts and raises the third range from 10
            // to 40.
            store.recordProgress(download.id, 2, 40);
        }
        StoredDownload expected = split;
        // The store gives the first download of an empty list place 0, while the record in memory
        // was saved without one.
        expected.listOrder = 0;
        expected.chunks[2].durableBytes = 40;
        DownloadStore store(path());
        QCOMPARE(openStore(store).downloads, QList<StoredDownload>{expected});
    }

    // Covers the place of a download when it is saved again, an order that names only some of
    // them, and credentials that must leave the file together with the need for them.
    void keepsTheListOrderAndDropsCredentialsSavedAway()
    {
        const StoredDownload a = plain("a"), b = plain("b"), c = plain("c");
        {
            DownloadStore store(path());
            QVERIFY(openStore(store).ok);
            store.save(a);
            store.save(b);
            store.save(c);
            store.save(b);  // saved again: keeps its place
            StoredDownload secret = everyField();
            // Replaces the 7 of everyField(), so that the record brings no fixed place of its own.
            secret.listOrder = -1;
            secret.filename = "d";
            store.save(secret);
            // Finished: saved again without what it needed to go on.
            secret.status = DownloadStatus::completed;
            secret.cookies.clear();
            secret.headers.clear();
            store.save(secret);
            // Names two of four downloads. These come first in the given order and the others
            // follow in the order they had: c, a, then b, d.
            store.setOrder({c.id, a.id});
        }
        DownloadStore store(path());
        const StoreOpening opening = openStore(store);
        QCOMPARE(names(opening.downloads), (QStringList{"c", "a", "b", "d"}));
        QVERIFY(opening.downloads[3].cookies.isEmpty());
        QVERIFY(opening.downloads[3].headers.isEmpty());
        // Searches the raw file and not the table, because SQLite can leave deleted content in
        // unused parts of its pages where no query shows it.
        QVERIFY(!contentsOf(path()).contains("Bearer secret"));
    }

    // Saves asked for in a burst, before the file is even open: a save left out because a newer
    // one of the same download follows changes nothing of the outcome; every removal and
    // reordering between them keeps its effect. Steps: "save NAME VALUE", "remove NAME",
    // "order NAME...", "clear" (completed ones); VALUE is the size, "done" a completed one.
    void aBurstOfSavesEndsAsWrittenOneByOne_data()
    {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QStringList>("kept");  // "NAME:SIZE", in the list's order
        QTest::newRow("the last save wins") << QStringList{"save a 1", "save a 2", "save a 3"} << QStringList{"a:3"};
        // The removal stands between two saves of one id. Whether or not the first is written, the
        // second has to stand at the end.
        QTest::newRow("saved again after a removal")
            << QStringList{"save a 1", "remove a", "save a 2"} << QStringList{"a:2"};
        QTest::newRow("removed after its saves") << QStringList{"save a 1", "save a 2", "remove a"} << QStringList{};
        // The order can place only downloads that are in the list, so the saves before it must not
        // be left out in favour of those after it. Otherwise the result would be a, b.
        QTest::newRow("placed by an order between two saves")
            << QStringList{"save a 1", "save b 1", "order b a", "save a 2", "save b 2"} << QStringList{"b:2", "a:2"};
        // The clearing has to see the completed state that was saved just before it, and must not
        // touch the running one saved after it.
        QTest::newRow("completed, cleared, saved running again")
            << QStringList{"save a done", "clear", "save a 5"} << QStringList{"a:5"};
        // The reverse case: the completed save replaces the running one, and the clearing then
        // takes the download away.
        QTest::newRow("completed at the end, then cleared")
            << QStringList{"save a 1", "save b 1", "save a done", "clear"} << QStringList{"b:1"};
        // 600 saves of two downloads. The last sizes are 300 for a and 1000 + 300 = 1300 for b,
        // and a leads because it was saved first.
        QStringList many;
        for (int size = 1; size <= 300; ++size)
            many << QStringLiteral("save a %1").arg(size) << QStringLiteral("save b %1").arg(1000 + size);
        QTest::newRow("hundreds of saves of two downloads") << many << QStringList{"a:300", "b:1300"};
    }
    // Plays the steps against a store that is still opening, then reads the file with a second
    // store and compares names, sizes and plans.
    void aBurstOfSavesEndsAsWrittenOneByOne()
    {
        QFETCH(QStringList, steps);
        QFETCH(QStringList, kept);
        QHash<QString, StoredDownload> downloads;
        {
            DownloadStore store(path());
            QObject context;
            bool opened = false;
            // Not waited for: the steps below are asked for before the event loop has run, which
            // is what makes them a burst.
            store.open(&context, [&opened](const StoreOpening &opening) { opened = opening.ok; });
            for (const QString &step : std::as_const(steps)) {
                const QStringList words = step.split(' ');
                const QString &verb = words[0];
                if (verb == "save") {
                    // One record per name for the whole run, so that a save after a removal comes
                    // with the same id as before.
                    if (!downloads.contains(words[1]))
                        downloads.insert(words[1], plain(words[1]));
                    StoredDownload &download = downloads[words[1]];
                    const bool done = words[2] == "done";
                    download.status = done ? DownloadStatus::completed : DownloadStatus::downloading;
                    // "done" has no number and keeps the size the record has: 1 after "save a 1",
                    // or the 2000 of plain() when nothing was saved before.
                    download.size = done ? download.size : words[2].toLongLong();
                    // Each size its own plan: a plan left of an earlier save would show.
                    download.chunks = {{0, 0, download.size - 1, 0}};
                    store.save(download);
                } else if (verb == "remove") {
                    // The record stays in the hash, so its id can be used again by a later save.
                    store.remove(downloads.value(words[1]).id);
                } else if (verb == "order") {
                    QList<QUuid> order;
                    for (const QString &name : words.mid(1))
                        order.append(downloads.value(name).id);
                    store.setOrder(order);
                } else if (verb == "clear") {
                    store.removeCompleted();
                }
            }
            store.flush();
            // `opened` is written by the callback, so the block should not end before the answer
            // has come.
            QTRY_VERIFY_WITH_TIMEOUT(opened, patience);
        }
        DownloadStore store(path());
        const StoreOpening opening = openStore(store);
        QVERIFY(opening.ok);
        QStringList found;
        for (const StoredDownload &download : opening.downloads) {
            found.append(QStringLiteral("%1:%2").arg(download.filename).arg(download.size));
            // One range that ends at the size minus one, so for "a:300" at byte 299. Rows of an
            // older plan would add to the count or move the end.
            QCOMPARE(download.chunks.size(), 1);
            QCOMPARE(download.chunks[0].end, download.size - 1);
        }
        QCOMPARE(found, kept);
    }

    // A row changed behind the store's back, as an editor, a damaged disk or a faulty build could
    // leave it: one that would make the engine act wrongly is left out with its reason (and left
    // in the file); the rows around it load. `%1` stands for the row's id.
    void rowsThatDoNotValidateAreSkipped_data()
    {
        QTest::addColumn<QStringList>("changes");
        QTest::addColumn<QString>("storedId");  // the row's id afterwards; empty: unchanged
        QTest::addColumn<QString>("reason");    // empty: the row still loads
        // Puts the stored id last with a default, since most rows leave the id as it was.
        const auto row = [](const char *name, const QStringList &changes, const QString &reason,
                            const QString &storedId = {}) {
            QTest::newRow(name) << changes << storedId << reason;
        };
        const QString notUuid = QStringLiteral("its id is not a UUID");
        const QString cover = QStringLiteral("its byte ranges do not cover the file once");
        const QString path = QStringLiteral("its destination is not an absolute file path");
        row("id not a UUID", {"UPDATE downloads SET id = 'download-7' WHERE id = '%1'"}, notUuid, "download-7");
        // The text has the form of a UUID, but the null UUID identifies nothing and is refused as
        // well.
        row("id of zeros", {"UPDATE downloads SET id = '00000000-0000-0000-0000-000000000000' WHERE id = '%1'"},
            notUuid, "00000000-0000-0000-0000-000000000000");
        // `%1` in the last argument is replaced by the row's id, giving the id in braces that the
        // skipped entry has to show.
        row("id in braces", {"UPDATE downloads SET id = '{' || id || '}' WHERE id = '%1'"}, notUuid, "{%1}");
        // "lower" is no id but a mark for the test body, which expects the original id in lower
        // case. An id is accepted only in the form the store writes.
        row("id in lower case", {"UPDATE downloads SET id = lower(id) WHERE id = '%1'"}, notUuid, "lower");
        // The row starts as plain() made it: 2000 bytes in the ranges 0-999 and 1000-1999. Each
        // change breaks one rule, and the message quotes the stored limits.
        row("inverted range", {"UPDATE chunks SET start_byte = 1999, end_byte = 1000 WHERE download_id = '%1' AND idx = 1"},
            "a byte range (1999-1000) is inverted or outside the file");
        // With 2000 bytes the last valid position is 1999, so an end of 2999 lies outside.
        row("range past the end", {"UPDATE chunks SET end_byte = 2999 WHERE download_id = '%1' AND idx = 1"},
            "a byte range (1000-2999) is inverted or outside the file");
        row("range before the start", {"UPDATE chunks SET start_byte = -10 WHERE download_id = '%1' AND idx = 0"},
            "a byte range (-10-999) is inverted or outside the file");
        // Bytes 1000 to 1499 belong to no range and would never be fetched. In the next row bytes
        // 1000 to 1200 belong to two.
        row("gap between ranges", {"UPDATE chunks SET start_byte = 1500 WHERE download_id = '%1' AND idx = 1"}, cover);
        row("overlapping ranges", {"UPDATE chunks SET end_byte = 1200 WHERE download_id = '%1' AND idx = 0"}, cover);
        // The ranges still end at 1999 while 5000 bytes would need them to reach 4999.
        row("plan shorter than the file", {"UPDATE downloads SET size = 5000 WHERE id = '%1'"}, cover);
        // -1 is the mark for an unknown size, and two ranges with fixed ends contradict it. Any
        // other negative size, like the -5 below, is an error in itself.
        row("ranges without a size", {"UPDATE downloads SET size = -1 WHERE id = '%1'"},
            "it has byte ranges but no known size");
        row("size below unknown", {"UPDATE downloads SET size = -5 WHERE id = '%1'"}, "its size is negative");
        // One byte more than the 1000 that 0-999 holds. The last row of the table has exactly 1000
        // in both ranges and loads.
        row("progress beyond its range", {"UPDATE chunks SET durable_bytes = 1001 WHERE download_id = '%1' AND idx = 0"},
            "a range's recorded progress exceeds its length");
        row("negative progress", {"UPDATE chunks SET durable_bytes = -1 WHERE download_id = '%1' AND idx = 1"},
            "a range's recorded progress is negative");
        // The indexes become 0 and 2, while the limits of the ranges still fit together.
        row("ranges numbered with a hole", {"UPDATE chunks SET idx = 2 WHERE download_id = '%1' AND idx = 1"},
            "its ranges are not numbered 0, 1, 2, …");
        // Removes the second range, so that a row can turn the remaining one into an open range
        // with end -1.
        const QString single = QStringLiteral("DELETE FROM chunks WHERE download_id = '%1' AND idx = 1");
        row("single range not from byte 0", {single, "UPDATE chunks SET start_byte = 5, end_byte = -1 WHERE download_id = '%1'"},
            "its single range does not start at byte 0");
        row("relative destination", {"UPDATE downloads SET destination = 'Downloads/bad.bin' WHERE id = '%1'"}, path);
        row("empty destination", {"UPDATE downloads SET destination = '' WHERE id = '%1'"}, path);
        // The closing slash leaves no file name; in the next row the last part is "..", which
        // names a folder too.
        row("destination a folder", {"UPDATE downloads SET destination = '/tmp/' WHERE id = '%1'"}, path);
        row("destination up a folder", {"UPDATE downloads SET destination = '/tmp/..' WHERE id = '%1'"}, path);
        // What the engine writes itself still loads.
        row("ranges split out of index order",
            {"UPDATE chunks SET end_byte = 499 WHERE download_id = '%1' AND idx = 0",
             "INSERT INTO chunks VALUES ('%1', 2, 500, 999, 0)"},
            QString());
        // The same shape as the record of unknown size in keepsEveryFieldAndTheChunkPlan(): size
        // -1, one range from 0 with end -1, and any number of bytes.
        row("single range of unknown size",
            {single, "UPDATE downloads SET size = -1 WHERE id = '%1'",
             "UPDATE chunks SET end_byte = -1, durable_bytes = 123456 WHERE download_id = '%1'"},
            QString());
        // A download without a plan is valid, for instance one that has not been divided into
        // ranges yet.
        row("no ranges", {"DELETE FROM chunks WHERE download_id = '%1'"}, QString());
        // An encoded body counts more bytes than the size announced; the restore takes what the file holds.
        row("single range past an announced size",
            {single, "UPDATE chunks SET end_byte = -1, durable_bytes = 5000 WHERE download_id = '%1'"}, QString());
        row("every byte of a range", {"UPDATE chunks SET durable_bytes = 1000 WHERE download_id = '%1'"}, QString());
    }
    void rowsThatDoNotValidateAreSkipped()
    {
        QFETCH(QStringList, changes);
        QFETCH(QString, storedId);
        QFETCH(QString, reason);
        const StoredDownload first = plain("first.bin"), changed = plain("changed.bin"), last = plain("last.bin");
        {
            DownloadStore store(path());
            QVERIFY(openStore(store).ok);
            // The changed row stands between two good ones, so a reader that stops at it, or mixes
            // up the ranges of neighbours, would be noticed.
            for (const StoredDownload &download : {first, changed, last})
                store.save(download);
        }
        const QString id = key(changed.id);
        {
            // The first store is closed by now. This second, writable connection changes the file
            // without any of the store's checks.
            Reader writer(path(), true);
            // arg() replaces each `%1` in the statement, so one that names the id twice works too.
            for (const QString &change : changes)
                QVERIFY2(writer.exec(change.arg(id)), qPrintable(change));
        }
        DownloadStore store(path());
        const StoreOpening opening = openStore(store);
        QVERIFY2(opening.ok, qPrintable(opening.error));
        // The row counts as valid: it has to load in its place, and nothing may be reported as
        // skipped.
        if (reason.isEmpty()) {
            QCOMPARE(names(opening.downloads), (QStringList{"first.bin", "changed.bin", "last.bin"}));
            QCOMPARE(opening.skipped.size(), 0);
            return;
        }
        QCOMPARE(names(opening.downloads), (QStringList{"first.bin", "last.bin"}));
        // The neighbours keep their own plans, although their rows lie beside the damaged ones in
        // the same tables.
        QCOMPARE(opening.downloads[0].chunks, first.chunks);
        QCOMPARE(opening.downloads[1].chunks, last.chunks);
        QCOMPARE(opening.skipped.size(), 1);
        // Three cases: the id was not changed, it is the lower-case form, or it is a text in which
        // `%1` stands for the id. A text without the mark, like "download-7", is used as it is.
        const QString expectedId = storedId.isEmpty()       ? id
                                   : storedId == "lower"    ? id.toLower()
                                                            : QString(storedId).replace("%1", id);
        // The entry carries the text found in the file and not a parsed UUID, so a row with an
        // unusable id can still be named.
        QCOMPARE(opening.skipped[0].id, expectedId);
        QCOMPARE(opening.skipped[0].reason, reason);
        // Left as it was in the file.
        QCOMPARE(Reader(path()).value("SELECT count(*) FROM downloads").toInt(), 3);
    }

private:
    // Read at each call, because init() replaces the folder between tests.
    QString path() const { return m_dir->filePath("downloads.sqlite"); }
    // Owned here so that it outlives the stores and readers a test makes, which are local to the
    // test.
    std::unique_ptr<QTemporaryDir> m_dir;
};

KESTRIFY_TEST_GUILESS_MAIN(DownloadStoreTest)
#include "tst_download_store.moc"
