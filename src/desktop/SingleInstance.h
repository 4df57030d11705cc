// One Kestrify per user session: the first instance listens on a local socket in the
// runtime folder; a later launch hands its URLs (or just a wish to be seen) to it and ends.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

class QLocalServer;

class SingleInstance : public QObject {
    Q_OBJECT
public:
    // "<runtime folder>/kestrify.instance"
    static QString defaultSocketPath();

    explicit SingleInstance(const QString &socketPath = defaultSocketPath(), QObject *parent = nullptr);
    ~SingleInstance() override;

    QString socketPath() const { return m_socketPath; }

    // Gives the URLs to the instance already running; true when one took them.
    bool handOver(const QStringList &urls, int timeoutMs = 10000) const;
    // Becomes the running instance; a socket left by an instance that died is replaced.
    bool listen();
    bool isListening() const;

signals:
    // A later launch asked to be shown, with the URLs it was given (maybe none).
    void activated(const QStringList &urls);

private:
    void readRequest();

    QString m_socketPath;
    QLocalServer *m_server = nullptr;
};
