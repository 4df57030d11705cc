// KWin writes the pixels into a pipe the caller hands over and answers with their layout.
#include "KWinScreenshot.h"

#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingReply>
#include <QDBusUnixFileDescriptor>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace {

constexpr int kReadTimeoutMs = 60000;

// Everything until KWin closes its end; empty when nothing comes within the timeout.
QByteArray readToEnd(int fd)
{
    QByteArray data;
    char buffer[65536];
    for (;;) {
        pollfd ready{fd, POLLIN, 0};
        if (poll(&ready, 1, kReadTimeoutMs) <= 0)
            return {};
        const ssize_t count = read(fd, buffer, sizeof buffer);
        if (count < 0)
            return {};
        if (count == 0)
            return data;
        data.append(buffer, count);
    }
}

}  // namespace

namespace KWinScreenshot {

QImage captureActiveScreen(const QDBusConnection &bus, QString *error)
{
    int pipeEnds[2];
    if (pipe2(pipeEnds, O_CLOEXEC) != 0) {
        *error = QStringLiteral("no pipe");
        return {};
    }
    QVariantMap layout;
    {
        QDBusMessage call = QDBusMessage::createMethodCall(
            QStringLiteral("org.kde.KWin"), QStringLiteral("/org/kde/KWin/ScreenShot2"),
            QStringLiteral("org.kde.KWin.ScreenShot2"), QStringLiteral("CaptureActiveScreen"));
        call << QVariantMap() << QVariant::fromValue(QDBusUnixFileDescriptor(pipeEnds[1]));
        close(pipeEnds[1]);
        // KWin answers with the layout once it has the frame and writes the pixels after that.
        QDBusPendingReply<QVariantMap> reply = bus.asyncCall(call);
        reply.waitForFinished();
        if (reply.isError()) {
            *error = reply.error().message();
            close(pipeEnds[0]);
            return {};
        }
        layout = reply.value();
        // The call and its reply keep copies of the write end: gone at the end of this scope,
        // so that the read below ends when KWin closes its own.
    }
    const QByteArray data = readToEnd(pipeEnds[0]);
    close(pipeEnds[0]);
    const int width = layout.value(QStringLiteral("width")).toInt();
    const int height = layout.value(QStringLiteral("height")).toInt();
    const int stride = layout.value(QStringLiteral("stride")).toInt();
    const auto format = QImage::Format(layout.value(QStringLiteral("format")).toInt());
    if (width <= 0 || height <= 0 || data.size() < qsizetype(stride) * height) {
        *error = QStringLiteral("%1 bytes for %2x%3, stride %4").arg(data.size()).arg(width).arg(height).arg(stride);
        return {};
    }
    return QImage(reinterpret_cast<const uchar *>(data.constData()), width, height, stride, format).copy();
}

}  // namespace KWinScreenshot
