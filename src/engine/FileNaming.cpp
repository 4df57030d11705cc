/*
 * Finds a file name in a Content-Disposition header or a URL and makes a name fit for the file
 * system. The header is split into parameters, whose values are unquoted or percent-decoded; the
 * URL gives its last path segment. Both results are raw and may hold separators or control
 * characters, so they need sanitizedFilename before they name a file. That function relies on
 * splitExtension and shortenedFilename to cut a long name without losing its extension.
 */
#include "FileNaming.h"

#include <QList>
#include <QPair>
#include <QStringDecoder>

#include <algorithm>

namespace {
// Extensions that belong together, kept whole after the number.
bool isDoubleExtension(const QString &last, const QString &before)
{
    static const char *compressed[] = {"gz", "bz2", "xz", "zst", "lz", "lzma", "z"};
    // Only "tar" before a compression suffix counts, in either case: "tar.gz" stays together,
    // "v2.gz" does not.
    if (before.compare(QLatin1String("tar"), Qt::CaseInsensitive) != 0)
        return false;
    for (const char *extension : compressed)
        if (last.compare(QLatin1String(extension), Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

// Splits "a=1; b=\"x;y\"" at semicolons outside quoted strings.
QList<QByteArray> parameters(const QByteArray &value)
{
    QList<QByteArray> parts;
    QByteArray current;
    bool quoted = false;
    for (qsizetype i = 0; i < value.size(); ++i) {
        const char c = value[i];
        // An escaped character is copied with its backslash, so an escaped quote does not end the
        // quoted string; unquote removes the backslash later.
        if (quoted && c == '\\' && i + 1 < value.size()) {
            current += c;
            current += value[++i];
            continue;
        }
        if (c == '"')
            quoted = !quoted;
        if (c == ';' && !quoted) {
            parts.append(current.trimmed());
            current.clear();
            continue;
        }
        current += c;
    }
    // The last part has no semicolon after it. An empty value gives one empty part, so the list is
    // never empty.
    parts.append(current.trimmed());
    return parts;
}

QString unquote(const QByteArray &text)
{
    // A value without both quotes is a bare token and is taken as it stands.
    if (text.size() < 2 || !text.startsWith('"') || !text.endsWith('"'))
        return QString::fromUtf8(text);
    QByteArray out;
    for (qsizetype i = 1; i + 1 < text.size(); ++i) {
        // Drops the backslash and keeps what it escapes: "a\"b" becomes a"b. A backslash right
        // before the closing quote escapes nothing inside and is kept.
        if (text[i] == '\\' && i + 2 < text.size())
            ++i;
        out += text[i];
    }
    return QString::fromUtf8(out);
}

// RFC 8187: charset'language'percent-encoded
std::optional<QString> decodeExtended(const QByteArray &text)
{
    // For UTF-8'en'a%20b the quotes are at 5 and 8, so the charset is "utf-8" and the rest decodes
    // to "a b". The language is ignored.
    const qsizetype first = text.indexOf('\'');
    const qsizetype second = first < 0 ? -1 : text.indexOf('\'', first + 1);
    if (second < 0)
        return std::nullopt;
    const QByteArray charset = text.left(first).toLower();
    const QByteArray bytes = QByteArray::fromPercentEncoding(text.mid(second + 1));
    if (charset == "utf-8") {
        // Stateless makes a character cut off at the end count as an error instead of being held
        // back for a next call.
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        // The conversion runs when the result becomes a QString, so this must come before
        // hasError() is asked.
        const QString decoded = decoder(bytes);
        if (decoder.hasError())
            return std::nullopt;
        return decoded;
    }
    if (charset == "iso-8859-1")
        return QString::fromLatin1(bytes);
    return std::nullopt;
}
}  // namespace

// The extended form wins wherever it stands: filename="a.txt"; filename*=UTF-8''b.txt gives
// "b.txt". If it is missing, empty or cannot be decoded, the plain one is used.
std::optional<QString> filenameFromContentDisposition(const QByteArray &value)
{
    std::optional<QString> plain, extended;
    const QList<QByteArray> parts = parameters(value);
    // Part 0 is the disposition type, such as "attachment".
    for (qsizetype i = 1; i < parts.size(); ++i) {
        const QByteArray &part = parts[i];
        const qsizetype equals = part.indexOf('=');
        if (equals <= 0)
            continue;
        const QByteArray key = part.left(equals).trimmed().toLower();
        const QByteArray text = part.mid(equals + 1).trimmed();
        if (key == "filename*" && !extended)
            extended = decodeExtended(text);
        else if (key == "filename" && !plain)
            plain = unquote(text);
    }
    if (extended && !extended->isEmpty())
        return extended;
    if (plain && !plain->isEmpty())
        return plain;
    return std::nullopt;
}

QString lastPathComponent(const QUrl &url)
{
    // Split while still encoded, so an escaped slash is no separator: "/a/b%2Fc" gives "b/c", not
    // "c". A path that ends in a slash gives an empty name.
    const QString path = url.path(QUrl::FullyEncoded);
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    const QString last = slash < 0 ? path : path.mid(slash + 1);
    return QString::fromUtf8(QByteArray::fromPercentEncoding(last.toUtf8()));
}

// The name split before its extension ("archive" and ".tar.gz"); an extension too long to be
// one is part of the name.
QPair<QString, QString> splitExtension(const QString &filename)
{
    constexpr qsizetype kLongestExtension = 32;  // bytes
    const qsizetype lastDot = filename.lastIndexOf(QLatin1Char('.'));
    // No dot, or only a leading one, means there is no extension.
    if (lastDot <= 0)
        return {filename, QString()};
    qsizetype at = lastDot;
    const QString stem = filename.left(lastDot);
    // In "archive.tar.gz" the dots are at 11 and 7, and the cut moves to 7. A previous dot at 0 is
    // not used, as the stem would be empty.
    const qsizetype previousDot = stem.lastIndexOf(QLatin1Char('.'));
    if (previousDot > 0 && isDoubleExtension(filename.mid(lastDot + 1), stem.mid(previousDot + 1)))
        at = previousDot;
    if (filename.mid(at).toUtf8().size() > kLongestExtension)
        return {filename, QString()};
    return {filename.left(at), filename.mid(at)};
}

// `stem` + `tail`, the stem cut at a character boundary so that the whole fits `bytes`.
QString shortenedFilename(const QString &stem, const QString &tail, qsizetype bytes)
{
    const QByteArray tailBytes = tail.toUtf8();
    QByteArray stemBytes = stem.toUtf8();
    // Bytes left for the stem once the tail is kept whole.
    const qsizetype room = std::max<qsizetype>(1, bytes - tailBytes.size());
    if (stemBytes.size() + tailBytes.size() <= bytes)
        return stem + tail;
    if (tailBytes.size() >= bytes) {
        // No room for the tail itself: the whole name is cut.
        QByteArray whole = stemBytes + tailBytes;
        qsizetype cut = bytes;
        while (cut > 0 && (uchar(whole[cut]) & 0xC0) == 0x80)
            --cut;
        return QString::fromUtf8(whole.left(cut));
    }
    // The byte at `cut` is the first one dropped; if it continues a UTF-8 character, the cut moves
    // back to that character's start. "éé" with ".txt" in 7 bytes has room for 3, which falls
    // inside the second é, so the result is "é.txt" with 6 bytes.
    qsizetype cut = room;
    while (cut > 0 && (uchar(stemBytes[cut]) & 0xC0) == 0x80)
        --cut;
    return QString::fromUtf8(stemBytes.left(cut)) + tail;
}

// Separators are replaced before leading dots are removed, so "../x" becomes ".._x" and then "_x".
QString sanitizedFilename(const QString &name)
{
    QString clean;
    clean.reserve(name.size());
    for (QChar c : name) {
        const ushort u = c.unicode();
        if (u < 0x20 || u == 0x7f)
            continue;
        clean += (c == QLatin1Char('/') || c == QLatin1Char('\\')) ? QLatin1Char('_') : c;
    }
    // No hidden files: leading dots go, with any spaces that would lead after them.
    qsizetype lead = 0;
    while (lead < clean.size() && (clean[lead] == QLatin1Char('.') || clean[lead].isSpace()))
        ++lead;
    clean = clean.mid(lead).trimmed();
    // At most 255 bytes, cut at a character boundary before the extension (in one pass: a server
    // may send a huge name).
    if (clean.toUtf8().size() > 255) {
        const auto [stem, extension] = splitExtension(clean);
        // The trims remove spaces at the end of the stem, and any the cut leaves at the ends of
        // the name.
        clean = shortenedFilename(stem.trimmed(), extension, 255).trimmed();
    }
    // Names made only of dots, spaces or control characters, such as "..", end up here.
    if (clean.isEmpty())
        return QStringLiteral("download");
    return clean;
}
