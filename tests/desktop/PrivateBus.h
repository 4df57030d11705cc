// A D-Bus session bus of the test's own: a dbus-daemon started on a socket in a
// temporary folder, ended with the object.
#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

class PrivateBus {
public:
    PrivateBus();
    ~PrivateBus();

    bool isRunning() const { return !m_address.isEmpty(); }
    // The address to hand to QDBusConnection::connectToBus or DBUS_SESSION_BUS_ADDRESS.
    QString address() const { return m_address; }
    QString errors() const { return m_errors; }

private:
    QTemporaryDir m_dir;
    QProcess m_daemon;
    QString m_address;
    QString m_errors;
};
