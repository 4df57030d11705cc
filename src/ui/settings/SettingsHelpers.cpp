// Formatting and bounds for the settings pages.
#include "SettingsHelpers.h"

#include "settings/AppSettings.h"

#include <QDir>
#include <QLocale>
#include <QMetaEnum>
#include <algorithm>
#include <cmath>

// Converts setting values to display text and user input back to values. Nothing is stored here or
// written to AppSettings; the caller keeps the result.
SettingsHelpers::SettingsHelpers(QObject *parent) : QObject(parent) {}

QStringList SettingsHelpers::tabTitles() const
{
    return {QStringLiteral("General"), QStringLiteral("Downloads"), QStringLiteral("Network")};
}

QStringList SettingsHelpers::themeNames() const
{
    const QMetaEnum themes = QMetaEnum::fromType<AppSettings::AppTheme>();
    QStringList names;
    // Walks the enum's own keys, so a new theme case joins the list without a change here.
    for (int i = 0; i < themes.keyCount(); ++i)
        names << AppSettings::themeRawValue(AppSettings::AppTheme(themes.value(i)));
    return names;
}

QString SettingsHelpers::proxyPlaceholder() const { return QStringLiteral("http://proxy.example.com:8080"); }

QString SettingsHelpers::opacityPercentText(double opacity) const
{
    // The small allowance keeps 0.29 * 100 = 28.999... at 29.
    const double percent = std::floor(opacity * 100.0 + 1e-9);
    return QString::number(qint64(percent)) + QLatin1Char('%');
}

// Rounds to twentieths, then clamps: 0.87 * 20 = 17.4 becomes 17 and gives 0.85, while 1.04 rounds
// to 1.05 and is cut to 1.
double SettingsHelpers::snapOpacity(double value) const { return std::clamp(std::round(value * 20.0) / 20.0, 0.0, 1.0); }

qint64 SettingsHelpers::clampConnections(qint64 value) const
{
    return std::clamp(value, kMinConnections, kMaxConnections);
}

// A value already above the maximum comes back unchanged; only clampConnections brings it into
// range.
qint64 SettingsHelpers::connectionsUp(qint64 value) const { return value <= kMaxConnections - 1 ? value + 1 : value; }

// Likewise, a value at or below the minimum is returned as it is.
qint64 SettingsHelpers::connectionsDown(qint64 value) const { return value >= kMinConnections + 1 ? value - 1 : value; }

QString SettingsHelpers::formatWholeNumber(qint64 value) const { return QLocale().toString(value); }

QVariant SettingsHelpers::parseWholeNumber(const QString &text) const
{
    bool ok = false;
    // A failed conversion also yields 0, so only ok tells a typed "0" from text that is no number.
    const qint64 value = QLocale().toLongLong(text.trimmed(), &ok);
    return ok ? QVariant(value) : QVariant();
}

QString SettingsHelpers::folderText(const QUrl &folder) const
{
    // cleanPath drops a trailing slash, so the home folder written with one still equals
    // homePath() below.
    const QString path = folder.isLocalFile() ? QDir::cleanPath(folder.toLocalFile()) : folder.toString();
    const QString home = QDir::homePath();
    if (path == home)
        return QStringLiteral("~");
    // The added slash keeps a sibling out: with home "/home/me", "/home/media" stays whole and
    // "/home/me/Files" becomes "~/Files".
    if (path.startsWith(home + u'/'))
        return QStringLiteral("~") + path.mid(home.size());
    return path;
}
