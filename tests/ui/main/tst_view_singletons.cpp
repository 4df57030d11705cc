// The views' singletons are the objects the app provides: each QML engine takes those provided
// when it first asks (the manager whose downloads it lists, the settings, the theme's scheme),
// and none makes an instance of its own.
#include "TestEnvironment.h"
#include "TestHttpServer.h"
#include "ViewHarness.h"
#include "ViewSingletonsFixture.h"

#include <QQmlEngine>
#include <QQuickItem>
#include <QTest>

class TestViewSingletons : public QObject {
    Q_OBJECT
private slots:
    void eachEngineTakesWhatWasProvided();

private:
    // The downloads the window lists, whatever tab shows.
    static QList<QObject *> listed(ViewHarness &view)
    {
        QList<QObject *> objects;
        for (const QVariant &value : view.root()->property("downloads").toList())
            objects.append(value.value<QObject *>());
        return objects;
    }
    static QObject *singleton(ViewHarness &view, const char *name)
    {
        const int type = qmlTypeId("Kestrify.Ui", 1, 0, name);
        return type < 0 ? nullptr : view.window().engine()->singletonInstance<QObject *>(type);
    }
};

void TestViewSingletons::eachEngineTakesWhatWasProvided()
{
    TestHttpServer files;
    const QByteArray body = testBytes(50 * 1024, 5);
    TestRoute route;
    route.body = body;
    files.setRoute("/listed.bin", route);

    // "Auto" with no answer from the desktop: dark. Then another set, whose desktop answers light.
    ViewSingletonsFixture dark;
    ViewHarness darkView(ViewHarness::moduleView(QStringLiteral("ContentView")));
    QVERIFY2(darkView.isReady(), qPrintable(darkView.errors()));
    ViewSingletonsFixture light([] { return std::optional(ThemeManager::ColorScheme::light); });
    ViewHarness lightView(ViewHarness::moduleView(QStringLiteral("ContentView")));
    QVERIFY2(lightView.isReady(), qPrintable(lightView.errors()));

    QCOMPARE(singleton(darkView, "DownloadManager"), &dark.manager);
    QCOMPARE(singleton(lightView, "DownloadManager"), &light.manager);
    QCOMPARE(singleton(darkView, "AppSettings"), &dark.settings);
    QCOMPARE(singleton(lightView, "AppSettings"), &light.settings);
    QCOMPARE(darkView.root()->property("downloadManager").value<QObject *>(), &dark.manager);
    QVERIFY(singleton(darkView, "ThemeState"));
    QCOMPARE(singleton(darkView, "ThemeState")->property("light").toBool(), false);
    QCOMPARE(singleton(lightView, "ThemeState")->property("light").toBool(), true);

    // A download of one manager is listed in its own window only.
    QSignalSpy finished(&light.manager, &DownloadManager::downloadFinished);
    light.manager.addDownloadRequest(files.url("/listed.bin"));
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 30000);
    auto *download = finished.first().first().value<Download *>();
    QCOMPARE(download->status(), DownloadStatus::completed);
    QCOMPARE(sha256OfFile(download->destinationPath()), sha256OfBytes(body));
    QCOMPARE(listed(lightView), QList<QObject *>{download});
    QCOMPARE(listed(darkView), QList<QObject *>{});
}

KESTRIFY_TEST_MAIN(TestViewSingletons)
#include "tst_view_singletons.moc"
