// A private set of folders for one test process: HOME, settings, cache, data and Downloads all inside
// one fresh temporary folder, so tests never touch the user's own and `ctest -j` can run them side by side.
#pragma once

#include <QString>
#include <QtTest/QTest>
#include <memory>

class QTemporaryDir;

class TestEnvironment {
public:
    // Creates the folders and points HOME, XDG_CONFIG_HOME, XDG_CACHE_HOME, XDG_DATA_HOME,
    // XDG_DOWNLOAD_DIR and XDG_RUNTIME_DIR at them; later calls return the same environment. Call it before the
    // QCoreApplication is created (KESTRIFY_TEST_MAIN does that) or first thing in initTestCase, before
    // anything has asked QStandardPaths for a folder or opened a QSettings. Child processes inherit it.
    static TestEnvironment &setUp();

    QString root() const;
    QString downloadsDir() const;  // what QStandardPaths::DownloadLocation answers
    QString cacheDir() const;      // QStandardPaths::CacheLocation, which follows the application's names
    QString configDir() const;     // XDG_CONFIG_HOME, where QSettings keeps its files

private:
    TestEnvironment();
    std::unique_ptr<QTemporaryDir> m_dir;
};

// Like QTEST_MAIN / QTEST_GUILESS_MAIN, with the environment set up before the application object
// and before the test class's initMain().
#define KESTRIFY_TEST_MAIN_WITH(TestObject, ...) \
    int main(int argc, char *argv[]) \
    { \
        TestEnvironment::setUp(); \
        QT_PREPEND_NAMESPACE(QTest::Internal::callInitMain)<TestObject>(); \
        __VA_ARGS__ \
        TestObject tc; \
        QTEST_SET_MAIN_SOURCE_PATH \
        return QTest::qExec(&tc, argc, argv); \
    }
#define KESTRIFY_TEST_MAIN(TestObject) KESTRIFY_TEST_MAIN_WITH(TestObject, QTEST_MAIN_SETUP())
#define KESTRIFY_TEST_GUILESS_MAIN(TestObject) KESTRIFY_TEST_MAIN_WITH(TestObject, QTEST_QAPP_SETUP(QCoreApplication))
