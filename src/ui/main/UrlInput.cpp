// URL trimming, parsing and last path component for the add-download sheet.
#include "UrlInput.h"

namespace {

// Handles an address in three separate steps: blanks are cut from the ends, the text is parsed
// strictly, and the file name is read from the parsed path. parseDownloadUrl does not call
// trimUrlText.
bool isTrimmed(QChar c)
{
    return c == u'\t' || c.category() == QChar::Separator_Space;
}

}  // namespace

QString trimUrlText(const QString &text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isTrimmed(text[begin]))
        ++begin;
    // Text of blanks only has begin == end by now, so this loop stops at once and the result is
    // empty.
    while (end > begin && isTrimmed(text[end - 1]))
        --end;
    return text.mid(begin, end - begin);
}

std::optional<QUrl> parseDownloadUrl(const QString &text)
{
    if (text.isEmpty())
        return std::nullopt;
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.isRelative())
        return std::nullopt;
    const QString scheme = url.scheme();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        return std::nullopt;
    if (url.host().isEmpty())
        return std::nullopt;
    return url;
}

QString urlLastPathComponent(const QUrl &url)
{
    QString path = url.path(QUrl::FullyDecoded);
    if (path.isEmpty())
        return {};
    // The size check keeps one slash, so "//" ends as "/", while "/a/b.zip/" becomes "/a/b.zip"
    // and then "b.zip".
    while (path.size() > 1 && path.endsWith(u'/'))
        path.chop(1);
    if (path == QLatin1String("/"))
        return path;
    return path.mid(path.lastIndexOf(u'/') + 1);
}
