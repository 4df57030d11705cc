// What one download row shows, kept up to date from the download's fields: its status at
// once, its byte counts at the beats of the ProgressPulse (a few a second).
#pragma once

#include "model/Download.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>


class DownloadRowState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(Download *download READ download WRITE setDownload NOTIFY downloadChanged)
    Q_PROPERTY(QString statusText READ statusText NOTIFY changed)
    Q_PROPERTY(QString iconSymbol READ iconSymbol NOTIFY changed)
    Q_PROPERTY(bool showsTransferButtons READ showsTransferButtons NOTIFY changed)
    Q_PROPERTY(QString toggleSymbol READ toggleSymbol NOTIFY changed)
    Q_PROPERTY(bool showsActivityBars READ showsActivityBars NOTIFY changed)
    Q_PROPERTY(bool showsPurpleBorder READ showsPurpleBorder NOTIFY changed)
    Q_PROPERTY(bool showsError READ showsError NOTIFY changed)
    Q_PROPERTY(QString accessibleDescription READ accessibleDescription NOTIFY changed)
    // 0...1 for the row's thin bar; shown while the download runs or is paused.
    Q_PROPERTY(double progress READ progress NOTIFY changed)
    Q_PROPERTY(bool showsProgressBar READ showsProgressBar NOTIFY changed)
    // Counts the beats at which bytes arrived: the activity bars move with it and only then.
    Q_PROPERTY(int activityBeat READ activityBeat NOTIFY activityBeatChanged)

public:
    explicit DownloadRowState(QObject *parent = nullptr);

    Download *download() const { return m_download; }
    void setDownload(Download *download);

    QString statusText() const;
    QString iconSymbol() const;
    bool showsTransferButtons() const;
    QString toggleSymbol() const;
    bool showsActivityBars() const;
    bool showsPurpleBorder() const;
    bool showsError() const;
    // What a screen reader says after the name: the status text, and the share done
    // while a download with a known size runs ("…, 62 percent").
    QString accessibleDescription() const;
    double progress() const;
    bool showsProgressBar() const;
    int activityBeat() const { return m_activityBeat; }

    // What the pause/resume button does now: "pause", "resume" or "".
    Q_INVOKABLE QString toggleAction() const;
    // The download's own address onto the clipboard.
    Q_INVOKABLE void copyAddress() const;

signals:
    void downloadChanged();
    void changed();
    void activityBeatChanged();

private:
    void bytesMoved();

    QPointer<Download> m_download;
    int m_activityBeat = 0;
};
