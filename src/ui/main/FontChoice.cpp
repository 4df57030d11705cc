// Picks an installed rounded face.
#include "FontChoice.h"

#include <QFontDatabase>
#include <QGuiApplication>

// Chooses the font family for rounded text: the first candidate that is installed, so the order of
// this list is the order of preference.
QStringList roundedFontCandidates()
{
    return {QStringLiteral("Nunito"), QStringLiteral("Varela Round"), QStringLiteral("M PLUS Rounded 1c"),
            QStringLiteral("Quicksand"), QStringLiteral("Comfortaa")};
}

QString roundedFontFamily(const QStringList &installedFamilies)
{
    for (const QString &candidate : roundedFontCandidates()) {
        // Case is ignored, and the candidate's own spelling is returned.
        if (installedFamilies.contains(candidate, Qt::CaseInsensitive))
            return candidate;
    }
    return QGuiApplication::font().family();
}

QString roundedFontFamily()
{
    // The installed families are read once, on the first call, which needs a running
    // QGuiApplication; fonts added later are not noticed.
    static const QString family = roundedFontFamily(QFontDatabase::families());
    return family;
}
