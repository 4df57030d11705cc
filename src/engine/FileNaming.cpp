#include "FileNaming.h"

#include <QList>
#include <QStringDecoder>

namespace {
// Splits "a=1; b=\"x;y\"" at semicolons outside quoted strings.
QList<QByteArray> parameters(const QByteArray &value)
{
    QList<QByteArray> parts;
    QByteArray current;
    bool quoted = false;
    for (qsizetype i = 0; i < value.size(); ++i) {
        const char c = value[i];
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
    parts.append(current.trimmed());
    return parts;
}

QString unquote(const QByteArray &text)
{
    if (text.size() < 2 || !text.startsWith('"') || !text.endsWith('"'))
        return QString::fromUtf8(text);
    QByteArray out;
    for (qsizetype i = 1; i + 1 < text.size(); ++i) {
        if (text[i] == '\\' && i + 2 < text.size())
            ++i;
        out += text[i];
    }
    return QString::fromUtf8(out);
}

// RFC 8187: charset'language'percent-encoded
std::optional<QString> decodeExtended(const QByteArray &text)
{
    const qsizetype first = text.indexOf('\'');
    const qsizetype second = first < 0 ? -1 : text.indexOf('\'', first + 1);
    if (second < 0)
        return std::nullopt;
    const QByteArray charset = text.left(first).toLower();
    const QByteArray bytes = QByteArray::fromPercentEncoding(text.mid(second + 1));
    if (charset == "utf-8") {
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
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

std::optional<QString> filenameFromContentDisposition(const QByteArray &value)
{
    std::optional<QString> plain, extended;
    const QList<QByteArray> parts = parameters(value);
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
    const QString path = url.path(QUrl::FullyEncoded);
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    const QString last = slash < 0 ? path : path.mid(slash + 1);
    return QString::fromUtf8(QByteArray::fromPercentEncoding(last.toUtf8()));
}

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
    // At most 255 bytes, cut at a character boundary (in one pass: a server may send a huge name).
    const QByteArray utf8 = clean.toUtf8();
    if (utf8.size() > 255) {
        qsizetype cut = 255;
        while (cut > 0 && (uchar(utf8[cut]) & 0xC0) == 0x80)
            --cut;
        clean = QString::fromUtf8(utf8.left(cut)).trimmed();
    }
    if (clean.isEmpty())
        return QStringLiteral("download");
    return clean;
}
