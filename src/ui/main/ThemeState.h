// The colour scheme worked out at launch, for the views: GlassTheme picks its light or
// dark variant from it. Each QML engine gets one, made from the ThemeManager the app provided
// (ViewSingletons); it does not change while the app runs. Main thread only.
#pragma once

#include <QObject>
#include <QtQml/qqmlregistration.h>

class QJSEngine;
class QQmlEngine;

class ThemeState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(bool light READ light CONSTANT)

public:
    explicit ThemeState(bool light, QObject *parent = nullptr);
    static ThemeState *create(QQmlEngine *, QJSEngine *);

    bool light() const { return m_light; }

private:
    bool m_light = false;
};
