// What a download's own window shows besides its name: progress, the byte counts,
// the speed and the time left, kept up to date from the download's fields.
#pragma once

#include "model/Download.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

class DownloadWindowState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(Download *download READ download WRITE setDownload NOTIFY downloadChanged)
    Q_PROPERTY(double progress READ progress NOTIFY changed)
    Q_PROPERTY(QString bytesText READ bytesText NOTIFY changed)
    Q_PROPERTY(QString speedText READ speedText NOTIFY changed)
    Q_PROPERTY(QString timeLeftText READ timeLeftText NOTIFY changed)

public:
    explicit DownloadWindowState(QObject *parent = nullptr);

    Download *download() const { return m_download; }
    void setDownload(Download *download);

    double progress() const;
    // "{downloaded} / {total}", or the status line once it is not running.
    QString bytesText() const;
    // The speed while downloading, else empty.
    QString speedText() const;
    // The time left while downloading ("—" while nothing comes in), else empty.
    QString timeLeftText() const;

signals:
    void downloadChanged();
    void changed();

private:
    QPointer<Download> m_download;
};
