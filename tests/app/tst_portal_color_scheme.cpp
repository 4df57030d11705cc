// The "Auto" theme asks the desktop portal's settings on the session bus: a private bus
// of the test's own with a portal settings service that answers as the desktop would
// (on its own thread, as another process's would), or with no portal at all.
#include "PrivateBus.h"
#include "TestEnvironment.h"
#include "app/DesktopColorScheme.h"

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusVariant>
#include <QThread>
#include <QtTest>

using Scheme = ThemeManager::ColorScheme;

// The portal's org.freedesktop.portal.Settings, holding one appearance value.
class PortalSettings : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")
public:
    // Both values are fixed before the object moves to its thread and never change after that, so
    // the slots read them without a lock.
    PortalSettings(uint colorScheme, bool hasReadOne) : m_colorScheme(colorScheme), m_hasReadOne(hasReadOne) {}

public slots:
    QDBusVariant ReadOne(const QString &nameSpace, const QString &key)
    {
        if (!m_hasReadOne) {
            // Sending an error reply makes Qt ignore the slot's return value, so the empty variant
            // below is never sent as a second answer.
            sendErrorReply(QDBusError::UnknownMethod, QStringLiteral("no ReadOne in this version"));
            return {};
        }
        return QDBusVariant(value(nameSpace, key));
    }
    // The older method wraps the value in one more variant.
    QDBusVariant Read(const QString &nameSpace, const QString &key)
    {
        // For the value 1 the reply is a variant holding a variant holding 1, so the reader must
        // unwrap twice. The inner one goes through QVariant::fromValue because building a
        // QDBusVariant straight from another would only copy it and add no layer.
        return QDBusVariant(QVariant::fromValue(QDBusVariant(value(nameSpace, key))));
    }

private:
    QVariant value(const QString &nameSpace, const QString &key) const
    {
        // The value stays an unsigned integer on the bus. Other names get an invalid QVariant.
        if (nameSpace == "org.freedesktop.appearance" && key == "color-scheme")
            return QVariant::fromValue(m_colorScheme);
        return {};
    }
    uint m_colorScheme;
    bool m_hasReadOne;
};

// Asks fromPortal() over real bus connections. An empty optional stands for no answer, whether the
// portal has no preference, gives an unknown value or cannot be reached.
class TestPortalColorScheme : public QObject {
    Q_OBJECT
private slots:
    void portalValues_data()
    {
        QTest::addColumn<uint>("value");
        QTest::addColumn<bool>("hasReadOne");
        QTest::addColumn<std::optional<Scheme>>("scheme");
        QTest::newRow("prefers dark") << 1u << true << std::optional<Scheme>(Scheme::dark);
        QTest::newRow("prefers light") << 2u << true << std::optional<Scheme>(Scheme::light);
        QTest::newRow("no preference: the palette decides") << 0u << true << std::optional<Scheme>();
        QTest::newRow("an unknown value") << 7u << true << std::optional<Scheme>();
        QTest::newRow("an older portal without ReadOne, dark") << 1u << false << std::optional<Scheme>(Scheme::dark);
        QTest::newRow("an older portal without ReadOne, light") << 2u << false << std::optional<Scheme>(Scheme::light);
    }
    void portalValues()
    {
        QFETCH(uint, value);
        QFETCH(bool, hasReadOne);
        QFETCH(std::optional<Scheme>, scheme);

        PrivateBus bus;
        QVERIFY2(bus.isRunning(), qPrintable(bus.errors()));
        // The portal side: its own connection, served on its own thread.
        QThread portalThread;
        portalThread.start();
        PortalSettings portal(value, hasReadOne);
        // Qt runs exported slots in the thread the object lives in, so the portal can answer even
        // while this thread is waiting inside fromPortal().
        portal.moveToThread(&portalThread);
        QDBusConnection service = QDBusConnection::connectToBus(bus.address(), "portal");
        // The object is registered before the service name, so whoever sees the name also finds
        // the object behind it.
        QVERIFY(service.registerObject("/org/freedesktop/portal/desktop", &portal, QDBusConnection::ExportAllSlots));
        QVERIFY(service.registerService("org.freedesktop.portal.Desktop"));

        // A second connection of its own makes the call travel over the bus, as it would between
        // two processes.
        QDBusConnection client = QDBusConnection::connectToBus(bus.address(), "client");
        QCOMPARE(DesktopColorScheme::fromPortal(client), scheme);

        // The object is taken off the bus and both connections are closed before the thread stops.
        // After wait() no slot can be running, so the portal and then the thread object can be
        // destroyed here.
        service.unregisterObject("/org/freedesktop/portal/desktop");
        QDBusConnection::disconnectFromBus("portal");
        QDBusConnection::disconnectFromBus("client");
        portalThread.quit();
        portalThread.wait();
    }

    void noPortalOnTheBus()
    {
        PrivateBus bus;
        QVERIFY2(bus.isRunning(), qPrintable(bus.errors()));
        QDBusConnection client = QDBusConnection::connectToBus(bus.address(), "lonely");
        QCOMPARE(DesktopColorScheme::fromPortal(client), std::optional<Scheme>());
        // Connection names are shared by the whole process, so each test gives up the ones it
        // used.
        QDBusConnection::disconnectFromBus("lonely");
    }

    // No connection was ever made under this name, so Qt returns a disconnected one.
    void noBus() { QCOMPARE(DesktopColorScheme::fromPortal(QDBusConnection("not connected")), std::optional<Scheme>()); }
};

KESTRIFY_TEST_GUILESS_MAIN(TestPortalColorScheme)
#include "tst_portal_color_scheme.moc"
