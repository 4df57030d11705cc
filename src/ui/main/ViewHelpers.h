// Formatting, icon and URL helpers for the views, as one QML singleton.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

class ViewHelpers : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QStringList tabTitles READ tabTitles CONSTANT)
    Q_PROPERTY(QString roundedFontFamily READ roundedFontFamily CONSTANT)

public:
    explicit ViewHelpers(QObject *parent = nullptr);

    QStringList tabTitles() const;
    // A rounded face when one is installed, else the system font.
    QString roundedFontFamily() const;

    Q_INVOKABLE QString formatByteCount(qint64 bytes) const;
    Q_INVOKABLE QString formatSpeed(double bytesPerSecond) const;
    Q_INVOKABLE double gaugeProgress(double bytesPerSecond) const;
    Q_INVOKABLE QString fileIcon(const QString &filename) const;
    Q_INVOKABLE QString themeIconName(const QString &symbol) const;
    Q_INVOKABLE QString fallbackIconUrl(const QString &symbol) const;

    // The live check of the add-download sheet, on the text as typed.
    Q_INVOKABLE bool isDownloadUrl(const QString &text) const;
    // The clipboard's text when it is a download URL (trimmed), else empty: what Ctrl+V adds.
    Q_INVOKABLE QString pastedDownloadUrl() const;
    // The first of the dropped URLs or the dropped text that is a download URL, else empty.
    Q_INVOKABLE QString droppedDownloadUrl(const QList<QUrl> &urls, const QString &text) const;
    // Last path component of the URL the text parses to; empty when it does not parse.
    Q_INVOKABLE QString urlFileName(const QString &text) const;
};
