// Symbol to icon table.
#include "SymbolIcons.h"

#include <QHash>

namespace {

// One constant table drives the sorted symbol list, the theme names and the SVG addresses, so an
// entry added to it reaches all three lookups at once.
const QHash<QString, QString> &themeNames()
{
    static const QHash<QString, QString> names{
        {"arrow.down.circle.fill", "go-down"},
        {"plus.circle.fill", "list-add"},
        {"gear", "preferences-system"},
        {"pause.circle.fill", "media-playback-pause"},
        {"play.circle.fill", "media-playback-start"},
        {"xmark.circle.fill", "window-close"},
        {"info.circle", "dialog-information"},
        {"link.circle.fill", "insert-link"},
        {"doc.zipper", "package-x-generic"},
        {"externaldrive.fill", "drive-harddisk"},
        {"film", "video-x-generic"},
        {"music.note", "audio-x-generic"},
        {"photo", "image-x-generic"},
        {"doc", "text-x-generic"},
        {"arrow.clockwise", "view-refresh"},
        {"folder", "folder"},
        {"doc.on.doc", "edit-copy"},
    };
    return names;
}

}  // namespace

QStringList knownSymbols()
{
    // A QHash gives its keys in no fixed order; the sort makes the result the same from run to
    // run.
    QStringList symbols = themeNames().keys();
    symbols.sort();
    return symbols;
}

QString themeIconName(const QString &symbol)
{
    return themeNames().value(symbol);
}

QString fallbackIconUrl(const QString &symbol)
{
    // The symbol itself, not its theme name, goes into the address: "gear" gives icons/gear.svg,
    // while a symbol missing from the table, say "star", gives icons/doc.svg.
    const QString name = themeNames().contains(symbol) ? symbol : QStringLiteral("doc");
    return QStringLiteral("qrc:/Kestrify/Ui/icons/") + name + QStringLiteral(".svg");
}
