// Starts dbus-daemon with a minimal session configuration and reads its address.
#include "PrivateBus.h"

#include <QElapsedTimer>
#include <QFile>

#include <csignal>
#include <sys/prctl.h>

// Writes a bus configuration into the temporary folder, launches the daemon on it and blocks until
// the daemon has printed its address. A non-empty m_address is the one sign of success that
// isRunning looks at; on failure it stays empty and m_errors takes what explanation there is. The
// destructor stops the daemon before the folder with its socket is removed.
PrivateBus::PrivateBus()
{
    const QString config = m_dir.filePath(QStringLiteral("session.conf"));
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly)) {
        m_errors = file.errorString();
        return;
    }
    // With unix:dir= the daemon picks the socket's name itself, which is why the address has to be
    // read from its output. The policy lets a client own any name, including those of desktop
    // services.
    file.write("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
               " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
               "<busconfig>\n  <type>session</type>\n  <listen>unix:dir=" +
               QFile::encodeName(m_dir.path()) +
               "</listen>\n  <auth>EXTERNAL</auth>\n"
               "  <policy context=\"default\">\n    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
               "    <allow eavesdrop=\"true\"/>\n    <allow own=\"*\"/>\n  </policy>\n</busconfig>\n");
    // Flushes the buffered text, which the daemon reads as it starts.
    file.close();
    // Ends with the test even when the test itself is killed or crashes.
    m_daemon.setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGTERM); });
    // Without --nofork the daemon could detach, and m_daemon would no longer follow or stop the
    // real process.
    m_daemon.start(QStringLiteral("dbus-daemon"),
                   {QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"),
                    QStringLiteral("--print-address=1")});
    if (!m_daemon.waitForStarted(10000)) {
        m_errors = m_daemon.errorString();
        return;
    }
    QElapsedTimer timer;
    timer.start();
    QByteArray out;
    // The line may arrive in pieces, so output is gathered until a newline, the time limit or the
    // daemon's exit.
    while (!out.contains('\n') && timer.elapsed() < 30000 && m_daemon.state() == QProcess::Running) {
        m_daemon.waitForReadyRead(200);
        out += m_daemon.readAllStandardOutput();
    }
    // Without a newline indexOf gives -1 and left returns nothing, so a half-read address counts
    // as a failure.
    m_address = QString::fromUtf8(out.left(out.indexOf('\n'))).trimmed();
    if (m_address.isEmpty())
        m_errors = QString::fromUtf8(m_daemon.readAllStandardError());
}

PrivateBus::~PrivateBus()
{
    if (m_daemon.state() != QProcess::NotRunning) {
        m_daemon.terminate();
        // Asks first and kills after five seconds; the second wait collects the killed process.
        if (!m_daemon.waitForFinished(5000)) {
            m_daemon.kill();
            m_daemon.waitForFinished(5000);
        }
    }
}
