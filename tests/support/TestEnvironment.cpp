// Points HOME and the XDG folders of a test process into one temporary folder that is removed at exit.
#include "TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>

// Qt's test mode is left off on purpose: it would send settings, cache and data to HOME/.qttest and
// ignore the XDG variables, so a child process (the command-line tool) would look elsewhere. With HOME
// inside the temporary folder either way stays isolated, and Downloads is the same folder in both.
TestEnvironment::TestEnvironment()
    : m_dir(std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/kestrify-test-XXXXXX")))
{
    if (!m_dir->isValid())
        qFatal("TestEnvironment: cannot create a temporary folder: %s", qPrintable(m_dir->errorString()));
    const QString base = m_dir->path();
    const struct {
        const char *variable;
        const char *folder;
    } folders[] = {
        {"HOME", ""},
        {"XDG_CONFIG_HOME", "/config"},
        {"XDG_CACHE_HOME", "/cache"},
        {"XDG_DATA_HOME", "/data"},
        {"XDG_STATE_HOME", "/state"},
        {"XDG_DOWNLOAD_DIR", "/Downloads"},
        {"XDG_RUNTIME_DIR", "/runtime"},
    };
    for (const auto &entry : folders) {
        const QString path = base + QLatin1String(entry.folder);
        QDir().mkpath(path);
        qputenv(entry.variable, QFile::encodeName(path));
    }
    // The runtime folder (the app's single-instance socket) is the user's alone.
    QFile::setPermissions(base + QStringLiteral("/runtime"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // Without test mode Qt takes Downloads from user-dirs.dirs (falling back to HOME/Downloads).
    QFile userDirs(base + QStringLiteral("/config/user-dirs.dirs"));
    if (userDirs.open(QIODevice::WriteOnly))
        userDirs.write("XDG_DOWNLOAD_DIR=\"" + QFile::encodeName(base) + "/Downloads\"\n");
    // Test servers are on the loopback interface; a proxy from the caller's shell must not sit between.
    for (const char *variable : {"http_proxy", "https_proxy", "all_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY"})
        qunsetenv(variable);
}

TestEnvironment &TestEnvironment::setUp()
{
    static TestEnvironment environment;
    return environment;
}

QString TestEnvironment::root() const { return m_dir->path(); }

QString TestEnvironment::downloadsDir() const
{
    return QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
}

QString TestEnvironment::cacheDir() const { return QStandardPaths::writableLocation(QStandardPaths::CacheLocation); }

QString TestEnvironment::configDir() const { return root() + QStringLiteral("/config"); }
