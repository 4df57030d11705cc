// The colour scheme worked out at launch, for the views: GlassTheme picks its light or
// dark variant from it. Read on the main thread; it does not change while the app runs.
#pragma once

#include <QObject>
#include <QtQml/qqmlregistration.h>

class ThemeState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(bool light READ light CONSTANT)

public:
    explicit ThemeState(QObject *parent = nullptr);

    // True when the shared ThemeManager's scheme is light.
    static bool light();
};
