// Reads the desktop's scheme from the portal's settings over D-Bus, else from the GUI toolkit.
#include "DesktopColorScheme.h"

#include <QDBusMessage>
#include <QDBusVariant>
#include <QGuiApplication>
#include <QPalette>
#include <QStyleHints>

namespace DesktopColorScheme {

namespace {
// Tries its sources in order and stops at the first that answers. For the portal, readSetting
// makes a blocking call and unwraps the reply to a number, which forPortalValue maps to a scheme.
// A missing bus, an error reply, a timeout and "no preference" all come back as nothing, and that
// is what sends current on to the toolkit.
const QString kPortalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPortalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kSettingsInterface = QStringLiteral("org.freedesktop.portal.Settings");
const QString kNamespace = QStringLiteral("org.freedesktop.appearance");
const QString kKey = QStringLiteral("color-scheme");
// A portal that does not answer in this time does not hold up the launch.
constexpr int kTimeoutMs = 1000;

// The value inside however many variants the reply wraps it in (Read adds one).
std::optional<uint> unwrap(QVariant value)
{
    // Stops after three layers whatever the reply holds; a value still wrapped by then does not
    // convert to a number and gives nothing.
    for (int depth = 0; depth < 3 && value.userType() == qMetaTypeId<QDBusVariant>(); ++depth)
        value = value.value<QDBusVariant>().variant();
    bool ok = false;
    const uint number = value.toUInt(&ok);
    return ok ? std::optional<uint>(number) : std::nullopt;
}

std::optional<uint> readSetting(const QDBusConnection &bus, const QString &method)
{
    QDBusMessage call = QDBusMessage::createMethodCall(kPortalService, kPortalPath, kSettingsInterface, method);
    call << kNamespace << kKey;
    const QDBusMessage reply = bus.call(call, QDBus::Block, kTimeoutMs);
    // An error or a timeout comes back as a message of another type, so the caller sees the same
    // nothing for both.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return std::nullopt;
    return unwrap(reply.arguments().constFirst());
}
}  // namespace

ThemeManager::ColorScheme forWindowColor(const QColor &window)
{
    // qGray weights green most and blue least: pure green comes to 127 and counts as dark, while a
    // grey of 128 is the first to count as light.
    return qGray(window.rgb()) < 128 ? ThemeManager::ColorScheme::dark : ThemeManager::ColorScheme::light;
}

std::optional<ThemeManager::ColorScheme> forPortalValue(uint value)
{
    switch (value) {
    case 1:
        return ThemeManager::ColorScheme::dark;
    case 2:
        return ThemeManager::ColorScheme::light;
    default:
        return std::nullopt;
    }
}

std::optional<ThemeManager::ColorScheme> fromPortal(const QDBusConnection &bus)
{
    if (!bus.isConnected())
        return std::nullopt;
    // ReadOne since version 2 of the interface; Read before it.
    std::optional<uint> value = readSetting(bus, QStringLiteral("ReadOne"));
    // Runs after any failure of ReadOne, a timeout included, and then has a full timeout of its
    // own. A 0 that was read is still an answer, so it is not asked for again.
    if (!value)
        value = readSetting(bus, QStringLiteral("Read"));
    return value ? forPortalValue(*value) : std::nullopt;
}

std::optional<ThemeManager::ColorScheme> current()
{
    if (const std::optional<ThemeManager::ColorScheme> portal = fromPortal(QDBusConnection::sessionBus()))
        return portal;
#if QT_VERSION >= QT_VERSION_CHECK(6, 5, 0)
    switch (QGuiApplication::styleHints()->colorScheme()) {
    case Qt::ColorScheme::Dark:
        return ThemeManager::ColorScheme::dark;
    case Qt::ColorScheme::Light:
        return ThemeManager::ColorScheme::light;
    // No hint from the toolkit: the palette below decides.
    case Qt::ColorScheme::Unknown:
        break;
    }
#endif
    if (!qGuiApp)
        return std::nullopt;
    return forWindowColor(QGuiApplication::palette().color(QPalette::Active, QPalette::Window));
}

}  // namespace DesktopColorScheme
