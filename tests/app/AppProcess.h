// The real tray application started headless by a test: its standard output read as it comes,
// its bridge on a port of the system's choosing, and a download posted to it as a local tool would.
#pragma once

#include <QElapsedTimer>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QUrl>

// The app's standard output, read as it comes.
class AppProcess {
public:
    // The bridge listens on a port of the system's choosing.
    AppProcess()
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("KESTRIFY_BRIDGE_PORT"), QStringLiteral("0"));
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::SeparateChannels);
        process.start(QStringLiteral(KESTRIFY_APP_PATH), QStringList());
    }
    ~AppProcess()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(5000);
        }
    }

    // Waits until a line starting with `prefix` has been printed.
    bool waitForLine(const QString &prefix, int timeoutMs = 30000)
    {
        QElapsedTimer timer;
        timer.start();
        while (!hasLine(prefix)) {
            if (timer.elapsed() > timeoutMs || process.state() == QProcess::NotRunning)
                return hasLine(prefix);
            process.waitForReadyRead(100);
            output += QString::fromUtf8(process.readAllStandardOutput());
        }
        return true;
    }

    bool hasLine(const QString &prefix) const { return !line(prefix).isNull(); }

    QString line(const QString &prefix) const
    {
        for (const QString &line : output.split(QLatin1Char('\n')))
            if (line.startsWith(prefix))
                return line;
        return {};
    }

    // The port named by the bridge's start line, 0 before it.
    quint16 bridgePort() const
    {
        static const QRegularExpression pattern(QStringLiteral("^🌐 Download server running on http://localhost:(\\d+)$"));
        const QRegularExpressionMatch match = pattern.match(line(QStringLiteral("🌐 ")));
        return match.hasMatch() ? quint16(match.captured(1).toUInt()) : 0;
    }

    QProcess process;
    QString output;
};

// Posts a download to the bridge as a local tool would; returns the status line of the answer.
inline QByteArray postDownload(quint16 port, const QUrl &url)
{
    const QByteArray body = QJsonDocument(QJsonObject{{"url", url.toString()}}).toJson(QJsonDocument::Compact);
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!socket.waitForConnected(30000))
        return {};
    socket.write("POST /download HTTP/1.1\r\nHost: localhost:" + QByteArray::number(port) +
                 "\r\nContent-Type: application/json\r\nContent-Length: " + QByteArray::number(body.size()) +
                 "\r\n\r\n" + body);
    QByteArray answer;
    while (!answer.contains("\r\n") && socket.waitForReadyRead(30000))
        answer += socket.readAll();
    return answer.left(answer.indexOf("\r\n"));
}

