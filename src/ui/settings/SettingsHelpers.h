// What the settings pages compute: the tab titles, the theme choices, the opacity
// percentage, the connection-count bounds and whole numbers in the user's locale.
#pragma once

#include "settings/AppSettings.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

class SettingsHelpers : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QStringList tabTitles READ tabTitles CONSTANT)
    Q_PROPERTY(QStringList themeNames READ themeNames CONSTANT)
    Q_PROPERTY(QString proxyPlaceholder READ proxyPlaceholder CONSTANT)

public:
    static constexpr qint64 kMinConnections = AppSettings::kMinConnections;
    static constexpr qint64 kMaxConnections = AppSettings::kMaxConnections;

    explicit SettingsHelpers(QObject *parent = nullptr);

    QStringList tabTitles() const;
    // The theme raw values in the order of the theme cases.
    QStringList themeNames() const;
    QString proxyPlaceholder() const;

    // Whole percent, truncated: 0.85 -> "85%", 0.999 -> "99%".
    Q_INVOKABLE QString opacityPercentText(double opacity) const;
    // The slider's value on its 0.05 grid, within 0...1.
    Q_INVOKABLE double snapOpacity(double value) const;

    // 0 or less -> 1, 129 or more -> 128, else unchanged.
    Q_INVOKABLE qint64 clampConnections(qint64 value) const;
    // The chevrons: one up while below 128, one down while above 1.
    Q_INVOKABLE qint64 connectionsUp(qint64 value) const;
    Q_INVOKABLE qint64 connectionsDown(qint64 value) const;

    // A folder as the user reads it: its path, the home folder as "~".
    Q_INVOKABLE QString folderText(const QUrl &folder) const;

    // Digit grouping of the current locale included.
    Q_INVOKABLE QString formatWholeNumber(qint64 value) const;
    // The number the text stands for in the current locale; undefined when it is none.
    Q_INVOKABLE QVariant parseWholeNumber(const QString &text) const;
};
