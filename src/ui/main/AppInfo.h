// The application's name, version, description, licence and project page, for the About sheet.
#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

class AppInfo : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QString name READ name CONSTANT)
    Q_PROPERTY(QString version READ version CONSTANT)
    Q_PROPERTY(QString description READ description CONSTANT)
    Q_PROPERTY(QString licence READ licence CONSTANT)
    Q_PROPERTY(QString projectUrl READ projectUrl CONSTANT)

public:
    explicit AppInfo(QObject *parent = nullptr);

    static QString name();
    // The project's version as the build names it.
    static QString version();
    static QString description();
    static QString licence();
    static QString projectUrl();

    // Hands the link to the desktop's browser.
    Q_INVOKABLE void openProjectPage() const;
};
