// The details view's state for one download, kept up to date from the download's fields.
#pragma once

#include "model/Download.h"

#include <QObject>
#include <QUrl>
#include <QPointer>
#include <QStringList>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

class DownloadDetails : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(Download *download READ download WRITE setDownload NOTIFY downloadChanged)
    Q_PROPERTY(QString filename READ filename NOTIFY changed)
    Q_PROPERTY(QString iconSymbol READ iconSymbol NOTIFY changed)
    Q_PROPERTY(QString sourceUrl READ sourceUrl NOTIFY changed)
    // Where the redirects ended; empty when the source was not redirected.
    Q_PROPERTY(QString finalUrl READ finalUrl NOTIFY changed)
    Q_PROPERTY(QString destinationPath READ destinationPath NOTIFY changed)
    Q_PROPERTY(QString sizeText READ sizeText NOTIFY changed)
    Q_PROPERTY(QString downloadedText READ downloadedText NOTIFY changed)
    Q_PROPERTY(QString speedText READ speedText NOTIFY changed)
    Q_PROPERTY(QString timeLeftText READ timeLeftText NOTIFY changed)
    // Empty, or why a change of the file on the server cannot be seen.
    Q_PROPERTY(QString versionText READ versionText NOTIFY changed)
    // Empty, or the sum the file is checked against and how that went.
    Q_PROPERTY(QString checksumText READ checksumText NOTIFY changed)
    Q_PROPERTY(int connectionCount READ connectionCount NOTIFY changed)
    Q_PROPERTY(QString statusText READ statusText NOTIFY changed)
    Q_PROPERTY(bool failed READ failed NOTIFY changed)
    Q_PROPERTY(QString errorText READ errorText NOTIFY changed)
    Q_PROPERTY(QStringList actions READ actions NOTIFY changed)
    // Paused or failed: a new link may be given (Change Address).
    Q_PROPERTY(bool canChangeAddress READ canChangeAddress NOTIFY changed)
    Q_PROPERTY(QUrl sourcePage READ sourcePage NOTIFY changed)
    // The list is kept: completed and failed downloads offer "Remove from list".
    Q_PROPERTY(bool removable READ removable WRITE setRemovable NOTIFY changed)
    // One map per bar: start, width, done (fractions), complete, firstByte, lastByte, receivedBytes.
    Q_PROPERTY(QVariantList segments READ segments NOTIFY changed)

public:
    explicit DownloadDetails(QObject *parent = nullptr);

    Download *download() const { return m_download; }
    void setDownload(Download *download);

    QString filename() const;
    QString iconSymbol() const;
    QString sourceUrl() const;
    QString finalUrl() const;
    QString destinationPath() const;
    QString sizeText() const;
    QString downloadedText() const;
    QString speedText() const;
    QString timeLeftText() const;
    QString versionText() const;
    QString checksumText() const;
    int connectionCount() const;
    QString statusText() const;
    bool failed() const;
    QString errorText() const;
    QStringList actions() const;
    bool canChangeAddress() const;
    QUrl sourcePage() const { return m_download ? m_download->sourcePage() : QUrl(); }
    bool removable() const { return m_removable; }
    void setRemovable(bool removable);
    QVariantList segments() const;

    Q_INVOKABLE void copySourceUrl() const;
    Q_INVOKABLE void copyFinalUrl() const;

signals:
    void downloadChanged();
    void changed();

private:
    QPointer<Download> m_download;
    bool m_removable = false;
};
