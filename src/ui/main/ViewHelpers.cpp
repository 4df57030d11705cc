// QML front of the view helpers.
#include "ViewHelpers.h"

#include "Clipboard.h"
#include "DownloadFilter.h"
#include "DownloadPresentation.h"
#include "FontChoice.h"
#include "SpeedFormat.h"
#include "SymbolIcons.h"
#include "UrlInput.h"
#include "model/ByteCountFormat.h"

// Lets QML call free functions that it could not reach by itself. The formatting and icon methods
// pass their argument straight on, while the URL methods build on parseDownloadUrl, so typed,
// pasted and dropped addresses all meet the same test. The object keeps no state, so its methods
// can be called in any order.
ViewHelpers::ViewHelpers(QObject *parent) : QObject(parent) {}

QStringList ViewHelpers::tabTitles() const
{
    return downloadTabTitles();
}

QString ViewHelpers::roundedFontFamily() const
{
    // The leading :: picks the free function; without it the name would find this method, which
    // would call itself without end. The same holds for the other forwarders that share a name
    // with their target.
    return ::roundedFontFamily();
}

QString ViewHelpers::formatByteCount(qint64 bytes) const
{
    return ::formatByteCount(bytes);
}

QString ViewHelpers::formatSpeed(double bytesPerSecond) const
{
    return ::formatSpeed(bytesPerSecond);
}

double ViewHelpers::gaugeProgress(double bytesPerSecond) const
{
    return ::gaugeProgress(bytesPerSecond);
}

QString ViewHelpers::fileIcon(const QString &filename) const
{
    return ::fileIcon(filename);
}

QString ViewHelpers::themeIconName(const QString &symbol) const
{
    return ::themeIconName(symbol);
}

QString ViewHelpers::fallbackIconUrl(const QString &symbol) const
{
    return ::fallbackIconUrl(symbol);
}

bool ViewHelpers::isDownloadUrl(const QString &text) const
{
    return parseDownloadUrl(text).has_value();
}

QString ViewHelpers::urlFileName(const QString &text) const
{
    const auto url = parseDownloadUrl(text);
    return url ? urlLastPathComponent(*url) : QString();
}

QString ViewHelpers::pastedDownloadUrl() const
{
    // trimmed() also takes off line breaks, which trimUrlText keeps, so an address copied with its
    // line end is still accepted.
    const QString text = clipboardText().trimmed();
    return parseDownloadUrl(text) ? text : QString();
}

QString ViewHelpers::droppedDownloadUrl(const QList<QUrl> &urls, const QString &text) const
{
    for (const QUrl &url : urls) {
        const QString candidate = url.toString();
        if (parseDownloadUrl(candidate))
            return candidate;
    }
    // A link dragged from a page may come as text, its first line the address.
    const QString firstLine = text.section(u'\n', 0, 0).trimmed();
    return parseDownloadUrl(firstLine) ? firstLine : QString();
}
