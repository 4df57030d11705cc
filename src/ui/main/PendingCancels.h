// Cancel with a way back: a download cancelled from its row or its details is paused and
// hidden from the list while the window offers "Undo" for a while (8 s unless set); Undo
// resumes it where it was, and when the time is up (or the app quits) the manager's
// cancelDownload runs as ever. Several cancels in a row share one offer and one time.
// Main thread only.
#pragma once

#include "model/Download.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QtQml/qqmlregistration.h>

class DownloadManager;

class PendingCancels : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QObject *manager READ manager WRITE setManager NOTIFY managerChanged)
    // How long Undo is offered, in milliseconds.
    Q_PROPERTY(int interval READ interval WRITE setInterval NOTIFY intervalChanged)
    // The downloads waiting for their cancel, in the order they were cancelled.
    Q_PROPERTY(QList<Download *> downloads READ downloads NOTIFY changed)
    // "Cancelled NAME", or "Cancelled N downloads"; empty when nothing waits.
    Q_PROPERTY(QString message READ message NOTIFY changed)

public:
    static constexpr int kDefaultIntervalMs = 8000;

    explicit PendingCancels(QObject *parent = nullptr);
    // Whatever still waits is cancelled now.
    ~PendingCancels() override;

    QObject *manager() const;
    void setManager(QObject *manager);
    int interval() const { return m_timer.interval(); }
    void setInterval(int milliseconds);
    QList<Download *> downloads() const;
    QString message() const;

    // Pauses a running download and offers Undo; a download already waiting stays as it is.
    Q_INVOKABLE void cancel(Download *download);
    // Resumes the waiting downloads that were running, and lists them all again.
    Q_INVOKABLE void undo();
    // Runs the manager's cancel of every waiting download now.
    Q_INVOKABLE void commit();
    // commit() on every instance: at quit, before the list is written the last time.
    static void commitEverywhere();

signals:
    void managerChanged();
    void intervalChanged();
    void changed();

private:
    struct Waiting {
        QPointer<Download> download;
        bool wasRunning = false;
    };

    // False when nothing waited.
    bool cancelWaiting();
    // Stops the time and empties the offer, each download that is still there no longer watched.
    QList<Waiting> takeWaiting();

    QPointer<DownloadManager> m_manager;
    QList<Waiting> m_waiting;
    QTimer m_timer;
};
