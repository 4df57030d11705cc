// Keeps the autostart entry in step with the launchAtStartup setting: made to agree
// when created (at launch) and again at every change of the setting.
#pragma once

#include <QObject>
#include <QString>

class AppSettings;

class LaunchAtStartup : public QObject {
    Q_OBJECT
public:
    // `executable` is what the entry runs (the running program's own path in the app).
    LaunchAtStartup(AppSettings &settings, const QString &executable, QObject *parent = nullptr);

private:
    void apply();

    AppSettings &m_settings;
    QString m_executable;
};
