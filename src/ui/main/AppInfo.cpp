// Application facts; the version comes from the build.
#include "AppInfo.h"

#include <QDesktopServices>
#include <QUrl>

#ifndef KESTRIFY_VERSION
// Supplies the fixed texts about the application and opens its project page; this version stands
// in when the build defines none.
#define KESTRIFY_VERSION "0.0.0"
#endif

AppInfo::AppInfo(QObject *parent) : QObject(parent) {}

QString AppInfo::name() { return QStringLiteral("Kestrify"); }

// The macro must expand to a string literal, because QStringLiteral builds its data at compile
// time.
QString AppInfo::version() { return QStringLiteral(KESTRIFY_VERSION); }

QString AppInfo::description()
{
    return QStringLiteral("A download manager for the Linux desktop, fast over many connections.");
}

QString AppInfo::licence() { return QStringLiteral("MIT License"); }

QString AppInfo::projectUrl() { return QStringLiteral("https://kestrify.example.org"); }

void AppInfo::openProjectPage() const { QDesktopServices::openUrl(QUrl(projectUrl())); }
