// Writing and removing the autostart entry. The file is written beside its place and
// renamed into it, and only when its text differs, so a launch that changes nothing
// leaves it untouched.
#include "AutostartEntry.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

QString AutostartEntry::path()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/autostart/kestrify.desktop");
}

QString AutostartEntry::execValue(const QString &executable)
{
    // Inside the quotes ", `, $ and \ take a backslash; then the string-value level
    // doubles every backslash, and % is written %% for the field codes.
    QString quoted;
    for (QChar c : executable) {
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
            quoted += QLatin1Char('\\');
        quoted += c;
    }
    quoted = QLatin1Char('"') + quoted + QLatin1Char('"');
    quoted.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    quoted.replace(QLatin1Char('%'), QStringLiteral("%%"));
    return quoted;
}

QByteArray AutostartEntry::contents(const QString &executable)
{
    return QStringLiteral("[Desktop Entry]\n"
                          "Type=Application\n"
                          "Name=Kestrify\n"
                          "Comment=Download manager in the system tray\n"
                          "Exec=%1\n"
                          "Icon=kestrify\n"
                          "Terminal=false\n"
                          "Categories=Network;FileTransfer;\n"
                          "X-GNOME-Autostart-enabled=true\n")
        .arg(execValue(executable))
        .toUtf8();
}

bool AutostartEntry::apply(bool enabled, const QString &executable)
{
    const QString file = path();
    if (!enabled)
        return !QFileInfo::exists(file) || QFile::remove(file);

    const QByteArray wanted = contents(executable);
    QFile current(file);
    if (current.open(QIODevice::ReadOnly) && current.readAll() == wanted)
        return true;
    current.close();
    if (!QDir().mkpath(QFileInfo(file).absolutePath()))
        return false;
    QSaveFile out(file);
    if (!out.open(QIODevice::WriteOnly))
        return false;
    out.write(wanted);
    return out.commit();
}
