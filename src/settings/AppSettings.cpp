#include "AppSettings.h"

#include <QCoreApplication>
#include <QDir>
#include <QSettings>
#include <QStandardPaths>
#include <QTime>
#include <algorithm>
#include <cmath>

namespace {
QSettings store() { return QSettings(QStringLiteral("Kestrify"), QStringLiteral("Kestrify")); }

// A switch is on or off: the stored value must say which, or the default stays.
std::optional<bool> storedBoolean(const QVariant &value)
{
    if (value.typeId() == QMetaType::Bool)
        return value.toBool();
    const QString text = value.toString().trimmed().toLower();
    if (text == QLatin1String("true") || text == QLatin1String("1"))
        return true;
    if (text == QLatin1String("false") || text == QLatin1String("0"))
        return false;
    return std::nullopt;
}

// A whole number, or nothing when the stored text is none.
// "HH:mm", 00:00 to 23:59.
std::optional<int> minuteOfDay(const QString &text)
{
    const QTime time = QTime::fromString(text.trimmed(), QStringLiteral("HH:mm"));
    if (!time.isValid())
        return std::nullopt;
    return time.hour() * 60 + time.minute();
}

QString textOfMinute(int minute) { return QTime(minute / 60, minute % 60).toString(QStringLiteral("HH:mm")); }

std::optional<qint64> storedWholeNumber(const QVariant &value)
{
    bool ok = false;
    const qint64 number = value.toLongLong(&ok);
    return ok ? std::optional<qint64>(number) : std::nullopt;
}

const QList<std::pair<AppSettings::AppTheme, QString>> &themeRawValues()
{
    static const QList<std::pair<AppSettings::AppTheme, QString>> values{
        {AppSettings::AppTheme::light, QStringLiteral("Light")},
        {AppSettings::AppTheme::dark, QStringLiteral("Dark")},
        {AppSettings::AppTheme::autoTheme, QStringLiteral("Auto")},
    };
    return values;
}
}  // namespace

AppSettings &AppSettings::shared()
{
    static AppSettings *instance = new AppSettings(QCoreApplication::instance());
    return *instance;
}

AppSettings::AppSettings(QObject *parent) : QObject(parent), m_downloadFolder(defaultDownloadFolder())
{
    loadSettings();
}

QString AppSettings::themeRawValue(AppTheme theme)
{
    for (const auto &[value, text] : themeRawValues())
        if (value == theme)
            return text;
    return {};
}

std::optional<AppSettings::AppTheme> AppSettings::themeFromRawValue(const QString &text)
{
    for (const auto &[value, raw] : themeRawValues())
        if (raw == text)
            return value;
    return std::nullopt;
}

QUrl AppSettings::defaultDownloadFolder()
{
    QString path = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    if (path.isEmpty())
        path = QDir::homePath() + QStringLiteral("/Downloads");
    return QUrl::fromLocalFile(path);
}

void AppSettings::loadSettings()
{
    QSettings s = store();
    const auto has = [&s](const char *key) { return s.contains(QLatin1String(key)); };

    if (has("theme"))
        if (auto theme = themeFromRawValue(s.value("theme").toString()))
            m_theme = *theme;
    // Every value is kept within what the settings window can set, whatever the file says.
    if (has("windowOpacity")) {
        const double opacity = s.value("windowOpacity").toDouble();
        m_windowOpacity = opacity > 0 ? std::min(opacity, kMaxWindowOpacity) : 0.85;  // NaN: 0.85
    }
    const std::pair<const char *, bool *> booleans[] = {
        {"launchAtStartup", &m_launchAtStartup},
        {"enableStandaloneWindows", &m_enableStandaloneWindows},
        {"autoRemoveDeleted", &m_autoRemoveDeleted},
        {"autoRemoveCompleted", &m_autoRemoveCompleted},
        {"autoRetryFailed", &m_autoRetryFailed},
        {"skipWebPages", &m_skipWebPages},
        {"useServerTime", &m_useServerTime},
        {"interceptBrowser", &m_interceptBrowser},
        {"startWithoutConfirmation", &m_startWithoutConfirmation},
        {"proxyEnabled", &m_proxyEnabled},
    };
    for (const auto &[key, field] : booleans)
        if (has(key))
            *field = storedBoolean(s.value(key)).value_or(*field);
    if (has("downloadFolder")) {
        // An absolute path is that folder; only a local file URL is taken as a URL, anything
        // else leaves the Downloads folder.
        const QString stored = s.value("downloadFolder").toString();
        const QUrl folder = stored.startsWith(QLatin1Char('/')) ? QUrl::fromLocalFile(stored) : QUrl(stored, QUrl::StrictMode);
        if (folder.isValid() && folder.isLocalFile() && QDir::isAbsolutePath(folder.toLocalFile()))
            m_downloadFolder = folder;
    }
    if (has("maxConnections")) {
        const qint64 connections = storedWholeNumber(s.value("maxConnections")).value_or(0);
        m_maxConnections = connections >= kMinConnections ? std::min(connections, kMaxConnections) : 16;
    }
    if (has("maxActiveDownloads")) {
        const qint64 active = storedWholeNumber(s.value("maxActiveDownloads")).value_or(kDefaultActiveDownloads);
        m_maxActiveDownloads = int(std::clamp<qint64>(active, kMinActiveDownloads, kMaxActiveDownloads));
    }
    if (has("scheduleEnabled"))
        m_schedule.enabled = storedBoolean(s.value("scheduleEnabled")).value_or(false);
    if (const auto start = minuteOfDay(s.value("scheduleStart").toString()))
        m_schedule.startMinute = *start;
    if (const auto stop = minuteOfDay(s.value("scheduleStop").toString()))
        m_schedule.stopMinute = *stop;
    if (has("scheduleDays"))
        m_schedule.days = QueueSchedule::daysFromNames(s.value("scheduleDays").toStringList());
    if (has("speedLimit"))
        m_speedLimit = std::clamp<qint64>(storedWholeNumber(s.value("speedLimit")).value_or(0), 0, kMaxSpeedLimit);
    if (has("proxyURL"))
        m_proxyURL = s.value("proxyURL").toString();
}

void AppSettings::saveSettings()
{
    QSettings s = store();
    s.setValue("theme", themeRawValue(m_theme));
    s.setValue("windowOpacity", m_windowOpacity);
    s.setValue("launchAtStartup", m_launchAtStartup);
    s.setValue("enableStandaloneWindows", m_enableStandaloneWindows);
    s.setValue("downloadFolder", m_downloadFolder.toString(QUrl::FullyEncoded));
    s.setValue("autoRemoveDeleted", m_autoRemoveDeleted);
    s.setValue("autoRemoveCompleted", m_autoRemoveCompleted);
    s.setValue("autoRetryFailed", m_autoRetryFailed);
    s.setValue("skipWebPages", m_skipWebPages);
    s.setValue("useServerTime", m_useServerTime);
    s.setValue("maxConnections", m_maxConnections);
    s.setValue("maxActiveDownloads", m_maxActiveDownloads);
    s.setValue("scheduleEnabled", m_schedule.enabled);
    s.setValue("scheduleStart", scheduleStart());
    s.setValue("scheduleStop", scheduleStop());
    s.setValue("scheduleDays", scheduleDays());
    s.setValue("speedLimit", m_speedLimit);
    s.setValue("interceptBrowser", m_interceptBrowser);
    s.setValue("startWithoutConfirmation", m_startWithoutConfirmation);
    s.setValue("proxyEnabled", m_proxyEnabled);
    s.setValue("proxyURL", m_proxyURL);
}

template <typename T>
void AppSettings::assign(T &field, const T &value, void (AppSettings::*signal)())
{
    if (field == value)
        return;
    field = value;
    emit(this->*signal)();
}

void AppSettings::setTheme(AppTheme value) { assign(m_theme, value, &AppSettings::themeChanged); }
void AppSettings::setThemeName(const QString &value)
{
    if (auto theme = themeFromRawValue(value))
        setTheme(*theme);
}
void AppSettings::setWindowOpacity(double value) { assign(m_windowOpacity, value, &AppSettings::windowOpacityChanged); }
void AppSettings::setLaunchAtStartup(bool value) { assign(m_launchAtStartup, value, &AppSettings::launchAtStartupChanged); }
void AppSettings::setEnableStandaloneWindows(bool value)
{
    assign(m_enableStandaloneWindows, value, &AppSettings::enableStandaloneWindowsChanged);
}
void AppSettings::setDownloadFolder(const QUrl &value) { assign(m_downloadFolder, value, &AppSettings::downloadFolderChanged); }
void AppSettings::setAutoRemoveDeleted(bool value) { assign(m_autoRemoveDeleted, value, &AppSettings::autoRemoveDeletedChanged); }
void AppSettings::setAutoRemoveCompleted(bool value)
{
    assign(m_autoRemoveCompleted, value, &AppSettings::autoRemoveCompletedChanged);
}
void AppSettings::setAutoRetryFailed(bool value) { assign(m_autoRetryFailed, value, &AppSettings::autoRetryFailedChanged); }
void AppSettings::setSkipWebPages(bool value) { assign(m_skipWebPages, value, &AppSettings::skipWebPagesChanged); }
void AppSettings::setUseServerTime(bool value) { assign(m_useServerTime, value, &AppSettings::useServerTimeChanged); }
void AppSettings::setMaxConnections(qint64 value) { assign(m_maxConnections, value, &AppSettings::maxConnectionsChanged); }
void AppSettings::setMaxActiveDownloads(int value)
{
    assign(m_maxActiveDownloads, std::clamp(value, kMinActiveDownloads, kMaxActiveDownloads), &AppSettings::maxActiveDownloadsChanged);
}
QString AppSettings::scheduleStart() const { return textOfMinute(m_schedule.startMinute); }
QString AppSettings::scheduleStop() const { return textOfMinute(m_schedule.stopMinute); }
void AppSettings::setScheduleEnabled(bool value)
{
    QueueSchedule changed = m_schedule;
    changed.enabled = value;
    assign(m_schedule, changed, &AppSettings::scheduleChanged);
}
void AppSettings::setScheduleStart(const QString &value)
{
    QueueSchedule changed = m_schedule;
    changed.startMinute = minuteOfDay(value).value_or(changed.startMinute);
    assign(m_schedule, changed, &AppSettings::scheduleChanged);
}
void AppSettings::setScheduleStop(const QString &value)
{
    QueueSchedule changed = m_schedule;
    changed.stopMinute = minuteOfDay(value).value_or(changed.stopMinute);
    assign(m_schedule, changed, &AppSettings::scheduleChanged);
}
void AppSettings::setScheduleDays(const QStringList &value)
{
    QueueSchedule changed = m_schedule;
    changed.days = QueueSchedule::daysFromNames(value);
    assign(m_schedule, changed, &AppSettings::scheduleChanged);
}
void AppSettings::setSpeedLimit(qint64 value) { assign(m_speedLimit, value, &AppSettings::speedLimitChanged); }
void AppSettings::setInterceptBrowser(bool value) { assign(m_interceptBrowser, value, &AppSettings::interceptBrowserChanged); }
void AppSettings::setStartWithoutConfirmation(bool value)
{
    assign(m_startWithoutConfirmation, value, &AppSettings::startWithoutConfirmationChanged);
}
void AppSettings::setProxyEnabled(bool value) { assign(m_proxyEnabled, value, &AppSettings::proxyEnabledChanged); }
void AppSettings::setProxyURL(const QString &value) { assign(m_proxyURL, value, &AppSettings::proxyURLChanged); }
