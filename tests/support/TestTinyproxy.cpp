/*
 * Runs a tinyproxy child process for the length of a test. The constructor writes a configuration
 * into the temporary folder, starts the program in the foreground and returns once a TCP
 * connection to its port succeeds or it has given up, so isRunning() is settled from then on. The
 * destructor ends the process before the folder with its log and configuration goes.
 */
#include "TestTinyproxy.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

namespace {
// Port 0 lets the system choose; the probe closes on return, which frees the port for tinyproxy to
// bind.
quint16 freeLoopbackPort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}
}  // namespace

bool TestTinyproxy::isInstalled() { return !QStandardPaths::findExecutable("tinyproxy", {"/usr/bin", "/usr/sbin"}).isEmpty(); }

TestTinyproxy::TestTinyproxy(const QByteArray &user, const QByteArray &password)
{
    const QString program = QStandardPaths::findExecutable("tinyproxy", {"/usr/bin", "/usr/sbin"});
    if (program.isEmpty())
        return;
    // A port taken between the look-up and the start fails the start; another port is tried.
    for (int attempt = 0; attempt < 5 && !m_running; ++attempt) {
        m_port = freeLoopbackPort();
        QFile config(m_dir.filePath("tinyproxy.conf"));
        if (!config.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return;
        QByteArray text = "Port " + QByteArray::number(m_port) + "\nListen 127.0.0.1\nTimeout 60\nMaxClients 200\n"
                          "Allow 127.0.0.1\nLogLevel Info\nLogFile \"" + m_dir.filePath("tinyproxy.log").toUtf8() + "\"\n"
                          "PidFile \"" + m_dir.filePath("tinyproxy.pid").toUtf8() + "\"\n";
        if (!user.isEmpty())
            text += "BasicAuth " + user + " " + password + "\n";
        config.write(text);
        config.close();
        m_process.start(program, {"-d", "-c", config.fileName()});
        if (!m_process.waitForStarted(30000))
            return;
        const QDeadlineTimer deadline(30000);
        // A started process may not listen yet, so a real connection is the proof; the loop also
        // ends early when the process exits.
        while (!deadline.hasExpired() && m_process.state() == QProcess::Running) {
            QTcpSocket socket;
            socket.connectToHost(QHostAddress::LocalHost, m_port);
            if (socket.waitForConnected(1000)) {
                m_running = true;
                break;
            }
            QThread::msleep(50);
        }
        if (!m_running) {
            m_process.kill();
            m_process.waitForFinished(30000);
        }
    }
}

TestTinyproxy::~TestTinyproxy()
{
    if (m_process.state() != QProcess::NotRunning) {
        m_process.terminate();
        // A proxy that does not end within 30 seconds of the polite request is killed.
        if (!m_process.waitForFinished(30000))
            m_process.kill();
        m_process.waitForFinished(30000);
    }
}

QString TestTinyproxy::log() const
{
    QFile file(m_dir.filePath("tinyproxy.log"));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}
