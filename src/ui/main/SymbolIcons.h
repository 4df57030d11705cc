// The symbols the views name, mapped to freedesktop icon-theme names and to the
// bundled SVG drawn for machines without an icon theme.
#pragma once

#include <QString>
#include <QStringList>

// Every symbol name used by the views.
QStringList knownSymbols();

// Icon-theme name for a symbol; empty for an unknown symbol.
QString themeIconName(const QString &symbol);

// "qrc:/Kestrify/Ui/icons/<symbol>.svg" for a known symbol, else the "doc" icon.
QString fallbackIconUrl(const QString &symbol);
