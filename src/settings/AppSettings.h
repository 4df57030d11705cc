// The user's preferences, loaded once from QSettings (each value checked and brought within the
// range the settings window allows) and written back on saveSettings(). Main thread only.
#pragma once

#include "engine/EngineSettings.h"

#include <QObject>
#include <QString>
#include <QUrl>
#include <limits>
#include <optional>

// Other classes read these values in two ways. LaunchAtStartup follows a change signal, while
// engineSettingsSource() and ThemeManager call the getters when they need a value, so they see a
// change only when they read again.
class AppSettings : public QObject {
    Q_OBJECT
public:
    // The third value carries a suffix because auto is a C++ keyword. Q_ENUM publishes these names
    // to the meta-object system, so renaming one also changes what QML and QMetaEnum see.
    enum class AppTheme { light, dark, autoTheme };
    Q_ENUM(AppTheme)

private:
    // theme and themeName are two views of m_theme and share one signal, so a change made through
    // either has to refresh bindings on both.
    Q_PROPERTY(AppTheme theme READ theme WRITE setTheme NOTIFY themeChanged)
    Q_PROPERTY(QString themeName READ themeName WRITE setThemeName NOTIFY themeChanged)
    Q_PROPERTY(double windowOpacity READ windowOpacity WRITE setWindowOpacity NOTIFY windowOpacityChanged)
    Q_PROPERTY(bool launchAtStartup READ launchAtStartup WRITE setLaunchAtStartup NOTIFY launchAtStartupChanged)
    Q_PROPERTY(bool enableStandaloneWindows READ enableStandaloneWindows WRITE setEnableStandaloneWindows NOTIFY enableStandaloneWindowsChanged)
    Q_PROPERTY(QUrl downloadFolder READ downloadFolder WRITE setDownloadFolder NOTIFY downloadFolderChanged)
    Q_PROPERTY(bool autoRemoveDeleted READ autoRemoveDeleted WRITE setAutoRemoveDeleted NOTIFY autoRemoveDeletedChanged)
    Q_PROPERTY(bool autoRemoveCompleted READ autoRemoveCompleted WRITE setAutoRemoveCompleted NOTIFY autoRemoveCompletedChanged)
    Q_PROPERTY(bool autoRetryFailed READ autoRetryFailed WRITE setAutoRetryFailed NOTIFY autoRetryFailedChanged)
    Q_PROPERTY(bool skipWebPages READ skipWebPages WRITE setSkipWebPages NOTIFY skipWebPagesChanged)
    Q_PROPERTY(bool useServerTime READ useServerTime WRITE setUseServerTime NOTIFY useServerTimeChanged)
    Q_PROPERTY(qint64 maxConnections READ maxConnections WRITE setMaxConnections NOTIFY maxConnectionsChanged)
    Q_PROPERTY(int maxActiveDownloads READ maxActiveDownloads WRITE setMaxActiveDownloads NOTIFY maxActiveDownloadsChanged)
    // The queue's daily window: "HH:mm" times and the days ("mon" ... "sun") it starts on.
    Q_PROPERTY(bool scheduleEnabled READ scheduleEnabled WRITE setScheduleEnabled NOTIFY scheduleChanged)
    Q_PROPERTY(QString scheduleStart READ scheduleStart WRITE setScheduleStart NOTIFY scheduleChanged)
    Q_PROPERTY(QString scheduleStop READ scheduleStop WRITE setScheduleStop NOTIFY scheduleChanged)
    Q_PROPERTY(QStringList scheduleDays READ scheduleDays WRITE setScheduleDays NOTIFY scheduleChanged)
    Q_PROPERTY(qint64 speedLimit READ speedLimit WRITE setSpeedLimit NOTIFY speedLimitChanged)
    Q_PROPERTY(bool interceptBrowser READ interceptBrowser WRITE setInterceptBrowser NOTIFY interceptBrowserChanged)
    Q_PROPERTY(bool startWithoutConfirmation READ startWithoutConfirmation WRITE setStartWithoutConfirmation NOTIFY startWithoutConfirmationChanged)
    Q_PROPERTY(bool proxyEnabled READ proxyEnabled WRITE setProxyEnabled NOTIFY proxyEnabledChanged)
    Q_PROPERTY(QString proxyURL READ proxyURL WRITE setProxyURL NOTIFY proxyURLChanged)

public:
    // The ranges the settings window allows; a stored value outside them is brought back in at load.
    static constexpr qint64 kMinConnections = 1;
    static constexpr qint64 kMaxConnections = 128;
    static constexpr double kMaxWindowOpacity = 1.0;
    // KB/s; 0 is no limit. Bounded so that the rate in bytes per second fits 64 bits.
    static constexpr qint64 kMaxSpeedLimit = std::numeric_limits<qint64>::max() / 1000;

    // Fields and signals belong to one instance: a setter called on a separately constructed
    // object neither changes this one nor notifies its listeners.
    static AppSettings &shared();
    // A fresh instance loaded from the store (the shared one is made this way once).
    explicit AppSettings(QObject *parent = nullptr);

    static QString themeRawValue(AppTheme theme);
    // The result is optional because text, unlike the enum, can hold anything; a caller has to
    // decide what to use when it is empty.
    static std::optional<AppTheme> themeFromRawValue(const QString &text);
    static QUrl defaultDownloadFolder();

    AppTheme theme() const { return m_theme; }
    // Worked out from m_theme at each call and stored nowhere, so the name and the enum value
    // cannot disagree.
    QString themeName() const { return themeRawValue(m_theme); }
    double windowOpacity() const { return m_windowOpacity; }
    bool launchAtStartup() const { return m_launchAtStartup; }
    bool enableStandaloneWindows() const { return m_enableStandaloneWindows; }
    // Kept as a URL, while the engine wants a path: engineSettingsSource() converts it with
    // toLocalFile(), which gives an empty string for any URL that is not a file URL.
    QUrl downloadFolder() const { return m_downloadFolder; }
    bool autoRemoveDeleted() const { return m_autoRemoveDeleted; }
    bool autoRemoveCompleted() const { return m_autoRemoveCompleted; }
    bool autoRetryFailed() const { return m_autoRetryFailed; }
    bool skipWebPages() const { return m_skipWebPages; }
    bool useServerTime() const { return m_useServerTime; }
    qint64 maxConnections() const { return m_maxConnections; }
    int maxActiveDownloads() const { return m_maxActiveDownloads; }
    bool scheduleEnabled() const { return m_schedule.enabled; }
    // The schedule holds its times as minutes after midnight, so these two getters have to turn a
    // number into text: the default stop of 360 stands for "06:00".
    QString scheduleStart() const;
    QString scheduleStop() const;
    // The days are stored as bits of one number, and the list of names is built anew at each call.
    QStringList scheduleDays() const { return QueueSchedule::namesOfDays(m_schedule.days); }
    // A reference to the live member, not a snapshot: later schedule changes show through it, so
    // code that needs fixed values must copy it, as engineSettingsSource() does.
    const QueueSchedule &schedule() const { return m_schedule; }
    // In KB/s, while the engine takes bytes per second. The upper bound of 9223372036854775 times
    // 1000 is 9223372036854775000, which still fits a qint64; one KB/s more would overflow.
    qint64 speedLimit() const { return m_speedLimit; }
    bool interceptBrowser() const { return m_interceptBrowser; }
    bool startWithoutConfirmation() const { return m_startWithoutConfirmation; }
    // The switch and the address are separate fields, and both are passed to the engine as they
    // are, so an address can be present while the proxy is off.
    bool proxyEnabled() const { return m_proxyEnabled; }
    QString proxyURL() const { return m_proxyURL; }

    void setTheme(AppTheme value);
    void setThemeName(const QString &value);
    void setWindowOpacity(double value);
    void setLaunchAtStartup(bool value);
    void setEnableStandaloneWindows(bool value);
    void setDownloadFolder(const QUrl &value);
    void setAutoRemoveDeleted(bool value);
    void setAutoRemoveCompleted(bool value);
    void setAutoRetryFailed(bool value);
    void setSkipWebPages(bool value);
    void setUseServerTime(bool value);
    void setMaxConnections(qint64 value);
    void setMaxActiveDownloads(int value);
    void setScheduleEnabled(bool value);
    // Text that is no "HH:mm" time leaves the time as it was.
    void setScheduleStart(const QString &value);
    void setScheduleStop(const QString &value);
    void setScheduleDays(const QStringList &value);
    void setSpeedLimit(qint64 value);
    void setInterceptBrowser(bool value);
    void setStartWithoutConfirmation(bool value);
    void setProxyEnabled(bool value);
    void setProxyURL(const QString &value);

    // Q_INVOKABLE lets QML call it by name, which a plain member function would not allow.
    Q_INVOKABLE void saveSettings();

signals:
    void themeChanged();
    void windowOpacityChanged();
    // LaunchAtStartup answers this by bringing the autostart file into step, so emitting it can
    // write or delete a file on disk.
    void launchAtStartupChanged();
    void enableStandaloneWindowsChanged();
    void downloadFolderChanged();
    void autoRemoveDeletedChanged();
    void autoRemoveCompletedChanged();
    void autoRetryFailedChanged();
    void skipWebPagesChanged();
    void useServerTimeChanged();
    void maxConnectionsChanged();
    void maxActiveDownloadsChanged();
    // One signal serves all four schedule properties and does not say which of them changed, so a
    // receiver has to read them all again.
    void scheduleChanged();
    void speedLimitChanged();
    void interceptBrowserChanged();
    void startWithoutConfirmationChanged();
    void proxyEnabledChanged();
    void proxyURLChanged();

private:
    void loadSettings();
    // The field comes by reference and the signal as a member pointer, so one template can serve
    // setters of different types. Both value parameters must deduce the same T: a qint64 field
    // with an int value does not compile.
    template <typename T>
    void assign(T &field, const T &value, void (AppSettings::*signal)());

    // With this default the desktop decides between light and dark, and ThemeManager falls back to
    // dark when it gives no answer.
    AppTheme m_theme = AppTheme::autoTheme;
    double m_windowOpacity = 0.85;
    bool m_launchAtStartup = false;
    bool m_enableStandaloneWindows = false;
    // The only setting besides the proxy address without an initial value here; while it is empty,
    // the engine's folder path is empty too.
    QUrl m_downloadFolder;
    bool m_autoRemoveDeleted = false;
    bool m_autoRemoveCompleted = false;
    bool m_autoRetryFailed = true;
    bool m_skipWebPages = true;
    bool m_useServerTime = true;
    qint64 m_maxConnections = 16;
    int m_maxActiveDownloads = kDefaultActiveDownloads;
    // The stop time is 6 * 60 = 360 minutes after midnight, and 0x7f sets the seven lowest bits,
    // one for each day of the week.
    QueueSchedule m_schedule{false, 0, 6 * 60, 0x7f};  // off; when turned on, midnight to six
    qint64 m_speedLimit = 0;
    bool m_interceptBrowser = true;
    bool m_startWithoutConfirmation = false;
    bool m_proxyEnabled = false;
    QString m_proxyURL;
};
