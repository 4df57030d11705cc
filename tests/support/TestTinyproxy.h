// Debian's tinyproxy, started on a free loopback port with a configuration of its own in a
// temporary folder, optionally asking for a user name and password.
#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

class TestTinyproxy {
public:
    // Empty user: no authentication.
    explicit TestTinyproxy(const QByteArray &user = {}, const QByteArray &password = {});
    ~TestTinyproxy();

    static bool isInstalled();
    bool isRunning() const { return m_running; }
    quint16 port() const { return m_port; }
    QString log() const;  // what tinyproxy wrote to its log so far

private:
    QTemporaryDir m_dir;
    QProcess m_process;
    quint16 m_port = 0;
    bool m_running = false;
};
