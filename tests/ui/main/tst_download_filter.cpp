// The tab rule and the list model that keeps each tab's rows in step with the
// registry and with every download's status.
#include "DownloadFilter.h"
#include "DownloadListModel.h"
#include "model/Download.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTest>
#include <memory>

// Checks the tab rule on its own, then the model that applies it to live downloads. The model
// tests build downloads through make(), hand the raw pointers to the model and read the rows back
// as file names through names(), so a failure shows which row is missing or out of place. The
// vector called owner is declared before the model and so outlives it; the model works on pointers
// it is given.
class TestDownloadFilter : public QObject {
    Q_OBJECT
private slots:
    void tabRule_data();
    void tabRule();
    void tabKeepsRegistryOrder();
    void modelFollowsStatusChanges();
    void modelFollowsRegistryAndTab();

private:
    // The returned pointer stays valid while owner keeps the element: when the vector grows it
    // moves the unique_ptr, not the Download.
    static Download *make(std::vector<std::unique_ptr<Download>> &owner, const QString &name, DownloadStatus status);
    static QStringList names(const DownloadListModel &model);
};

void TestDownloadFilter::tabRule_data()
{
    QTest::addColumn<int>("tab");
    QTest::addColumn<QString>("listed");  // statuses in declaration order: q d p c f

    QTest::newRow("downloading tab") << 0 << "-dp-f";
    QTest::newRow("completed tab") << 1 << "---c-";
    QTest::newRow("queue tab") << 2 << "q----";
    // Tab numbers outside 0 to 2 fall back to the queue, so 7 and -1 give the same pattern as 2.
    QTest::newRow("any other tab is the queue") << 7 << "q----";
    QTest::newRow("negative tab is the queue") << -1 << "q----";
}

void TestDownloadFilter::tabRule()
{
    QFETCH(int, tab);
    QFETCH(QString, listed);
    const QList<DownloadStatus> statuses{DownloadStatus::queued, DownloadStatus::downloading, DownloadStatus::paused,
                                         DownloadStatus::completed, DownloadStatus::failed};
    // Position i of the pattern belongs to statuses[i]. For tab 0 and "-dp-f", index 3 is '-', so
    // completed must not be listed. The letters themselves only help the reader.
    for (int i = 0; i < statuses.size(); ++i)
        QCOMPARE(tabLists(tab, statuses[i]), listed[i] != u'-');
}

Download *TestDownloadFilter::make(std::vector<std::unique_ptr<Download>> &owner, const QString &name,
                                   DownloadStatus status)
{
    owner.push_back(std::make_unique<Download>(QUrl(QStringLiteral("https://example.com/") + name), name, 100));
    owner.back()->setStatus(status);
    return owner.back().get();
}

QStringList TestDownloadFilter::names(const DownloadListModel &model)
{
    QStringList result;
    for (int row = 0; row < model.rowCount(); ++row)
        result.append(model.downloadAt(row)->filename());
    return result;
}

void TestDownloadFilter::tabKeepsRegistryOrder()
{
    std::vector<std::unique_ptr<Download>> owner;
    // Elements of a braced list are evaluated left to right, so owner fills in the order a, b, c,
    // d.
    const QList<Download *> registry{make(owner, "a", DownloadStatus::paused), make(owner, "b", DownloadStatus::queued),
                                     make(owner, "c", DownloadStatus::downloading),
                                     make(owner, "d", DownloadStatus::failed)};
    QStringList listed;
    for (Download *download : downloadsForTab(registry, 0))
        listed.append(download->filename());
    // Only the queued b drops out. The rest keep the registry's order and are not grouped by
    // status.
    QCOMPARE(listed, QStringList({"a", "c", "d"}));
    QVERIFY(downloadsForTab({}, 1).isEmpty());
}

void TestDownloadFilter::modelFollowsStatusChanges()
{
    std::vector<std::unique_ptr<Download>> owner;
    Download *a = make(owner, "a", DownloadStatus::downloading);
    Download *b = make(owner, "b", DownloadStatus::downloading);
    Download *c = make(owner, "c", DownloadStatus::downloading);

    DownloadListModel model;
    // The tester checks the model's signals against its rows at each change. It is attached before
    // the first setDownloads so that the filling is checked too.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    model.setDownloads({a, b, c});
    QCOMPARE(names(model), QStringList({"a", "b", "c"}));

    // The spies start after the first filling, so their counts cover the status changes alone.
    QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    QSignalSpy reset(&model, &QAbstractItemModel::modelReset);

    // Completing the middle one removes only its row.
    b->setStatus(DownloadStatus::completed);
    QCOMPARE(names(model), QStringList({"a", "c"}));
    QCOMPARE(removed.size(), 1);
    // Argument 1 of rowsRemoved is the first row removed; b sat at row 1, between a and c.
    QCOMPARE(removed[0][1].toInt(), 1);

    // Pausing and failing keep a download under the first tab.
    a->setStatus(DownloadStatus::paused);
    c->setStatus(DownloadStatus::failed);
    QCOMPARE(names(model), QStringList({"a", "c"}));
    // Removing a row and putting it back would give the same names, so the count has to stay at 1
    // as well.
    QCOMPARE(removed.size(), 1);

    // Back under the tab, it returns to its place in the registry's order.
    b->setStatus(DownloadStatus::downloading);
    QCOMPARE(names(model), QStringList({"a", "b", "c"}));
    QCOMPARE(inserted.size(), 1);
    QCOMPARE(inserted[0][1].toInt(), 1);
    // A reset would also end with the right names, but it would make a view rebuild all its rows.
    QCOMPARE(reset.size(), 0);
}

void TestDownloadFilter::modelFollowsRegistryAndTab()
{
    std::vector<std::unique_ptr<Download>> owner;
    Download *a = make(owner, "a", DownloadStatus::completed);
    Download *b = make(owner, "b", DownloadStatus::queued);
    Download *c = make(owner, "c", DownloadStatus::completed);

    DownloadListModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QSignalSpy count(&model, &DownloadListModel::countChanged);
    model.setTab(1);
    model.setDownloads({a, b});
    QCOMPARE(names(model), QStringList({"a"}));
    // Two calls, one signal: the count moves once, from 0 to 1.
    QCOMPARE(count.size(), 1);

    model.setDownloads({a, b, c});
    QCOMPARE(names(model), QStringList({"a", "c"}));

    // A cancelled download leaves the registry; it no longer moves rows when it changes.
    model.setDownloads({b, c});
    QCOMPARE(names(model), QStringList({"c"}));
    // The object is still alive in owner and can go on changing. Neither a status that tab 1 lists
    // nor one it leaves out may bring its row back.
    a->setStatus(DownloadStatus::completed);
    a->setStatus(DownloadStatus::queued);
    QCOMPARE(names(model), QStringList({"c"}));

    model.setTab(2);
    QCOMPARE(names(model), QStringList({"b"}));
    model.setTab(0);
    // The registry still holds b (queued) and c (completed), but tab 0 lists neither.
    QCOMPARE(model.rowCount(), 0);

    // A record destroyed while listed takes its row with it.
    model.setTab(2);
    QCOMPARE(names(model), QStringList({"b"}));
    // This destroys b and leaves an empty slot in owner. The model must drop the pointer from its
    // own list too, which shrinks from b and c to c alone.
    owner[1].reset();
    QCOMPARE(model.rowCount(), 0);
    QCOMPARE(model.downloads().size(), 1);
}

QTEST_APPLESS_MAIN(TestDownloadFilter)
#include "tst_download_filter.moc"
