// kestrify-get's command line: URLs and flags, checked before anything starts.
#pragma once

#include "model/Checksum.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

struct CliOptions {
    QList<QUrl> urls;
    QString folder;           // empty: the user's download folder
    qint64 connections = 0;   // 0: the user's preference
    int activeDownloads = 5;  // downloads at once (-j); the rest wait in the command line's order
    bool verbose = false;     // the engine's log lines on a terminal too
    bool quiet = false;       // errors only
    bool fresh = false;       // start over instead of going on from a stopped download
    qint64 limitRate = 0;     // bytes per second for all downloads together; 0: none
    std::optional<QString> proxy;  // none: the standard proxy variables decide
    QString eventsPath;       // the engine's events as JSON lines there; empty: none
    std::optional<Checksum> checksum;  // the sum the one download's file must have
};

struct CliParse {
    bool ok = false;
    CliOptions options;
    QString error;  // printed before the usage text; empty for plain usage
};

CliParse parseCliArguments(const QStringList &arguments);
QString cliUsage();
