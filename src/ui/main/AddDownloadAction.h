// The start logic of the add-download sheet: checks the typed URL, asks the manager
// to add the download and reports the outcome. It belongs to the main window, so a
// start still in flight when the sheet closes still clears the URL text on success.
#pragma once

#include "engine/DownloadManager.h"

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QtQml/qqmlregistration.h>


class AddDownloadAction : public QObject {
    Q_OBJECT
    QML_ELEMENT
    // The engine to add to, set by the view that holds the action; without one nothing is added.
    Q_PROPERTY(DownloadManager *manager READ manager WRITE setManager NOTIFY managerChanged)
    Q_PROPERTY(bool isDownloading READ isDownloading NOTIFY isDownloadingChanged)
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY errorMessageChanged)
    Q_PROPERTY(bool hasErrorMessage READ hasErrorMessage NOTIFY errorMessageChanged)

public:
    explicit AddDownloadAction(QObject *parent = nullptr);

    DownloadManager *manager() const { return m_manager; }
    void setManager(DownloadManager *manager);
    bool isDownloading() const { return m_isDownloading; }
    QString errorMessage() const { return m_errorMessage; }
    bool hasErrorMessage() const { return m_hasErrorMessage; }

    // A new presentation of the sheet: no spinner, no error line. Starts still in
    // flight carry on and still report success.
    Q_INVOKABLE void beginPresentation();
    // `checksum`: the optional sum the file must have; text that is none refuses the start
    // with checksumMessage() as the error line.
    Q_INVOKABLE void startDownload(const QString &text, const QString &checksum = QString());
    // What the checksum field's text is: why it is no checksum, or which sum will be checked
    // ("SHA-256 is checked when the download is complete"); empty for an empty field.
    Q_INVOKABLE QString checksumMessage(const QString &checksum) const;
    Q_INVOKABLE bool checksumAccepted(const QString &checksum) const;

signals:
    void managerChanged();
    void isDownloadingChanged();
    void errorMessageChanged();
    // A start succeeded; currentPresentation is false for one begun in an earlier
    // presentation of the sheet.
    void startSucceeded(bool currentPresentation);

private:
    void finished(int requestId, Download *download);
    void setDownloading(bool value);
    void setError(const QString &message);
    void clearError();

    QPointer<DownloadManager> m_manager;
    QPointer<DownloadManager> m_connectedManager;
    QSet<int> m_pending;
    int m_currentRequest = 0;
    bool m_isDownloading = false;
    QString m_errorMessage;
    bool m_hasErrorMessage = false;
};
