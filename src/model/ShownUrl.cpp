// URLs without their credentials, for every text a person or a log reads.
#include "ShownUrl.h"

QString shownUrl(const QUrl &url) { return url.toString(QUrl::RemoveUserInfo); }

QString withoutUserInfo(const QString &text)
{
    QString shown = text;
    qsizetype from = 0;
    // Every URL in the text, so a message holding two shows neither's credentials.
    while ((from = shown.indexOf(QLatin1String("://"), from)) >= 0) {
        const qsizetype start = from + 3;
        qsizetype end = start;
        while (end < shown.size() && !QStringView(u"/?#\\ \t").contains(shown.at(end)))
            ++end;
        const qsizetype at = shown.lastIndexOf(QLatin1Char('@'), end - 1);
        if (at >= start)
            shown.remove(start, at + 1 - start);
        from = start;
    }
    return shown;
}
