/*
 * Turns a stopped transfer into a compact JSON block and back. encode writes the fields as they
 * are; decode checks them in turn and gives up with nullopt at the first that does not fit, so a
 * caller gets a filled ResumeData or nothing. Both sides share the key names and kVersion, so a
 * change to the format has to be made in both.
 */
#include "ResumeData.h"

#include "http/HeaderSafety.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {
constexpr int kVersion = 1;
}

QByteArray ResumeData::encode() const
{
    QJsonArray headers;
    for (const auto &[name, value] : request.headers)
        headers.append(QJsonArray{name, value});
    const QJsonObject object{
        {"version", kVersion},
        {"url", request.url.toString(QUrl::FullyEncoded)},
        {"method", QString::fromLatin1(request.method)},
        {"timeout", request.timeoutInterval},
        {"headers", headers},
        {"proxy", request.proxy},
        {"partial", partialPath},
        {"offset", double(offset)},
        {"etag", QString::fromLatin1(etag)},
        {"lastModified", QString::fromLatin1(lastModified)},
    };
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

std::optional<ResumeData> ResumeData::decode(const QByteArray &block, const QString &directory)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(block, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();
    // A missing version reads as 0 and is refused too.
    if (object.value("version").toInt() != kVersion)
        return std::nullopt;

    ResumeData data;
    data.request.url = QUrl(object.value("url").toString(), QUrl::StrictMode);
    const QString scheme = data.request.url.scheme();
    if (!data.request.url.isValid() || (scheme != "http" && scheme != "https"))
        return std::nullopt;
    data.request.method = object.value("method").toString("GET").toLatin1();
    if (data.request.method != "GET")
        return std::nullopt;
    data.request.timeoutInterval = object.value("timeout").toDouble(60);
    if (!(data.request.timeoutInterval > 0))
        return std::nullopt;
    data.request.proxy = object.value("proxy").toString();
    for (const QJsonValue &entry : object.value("headers").toArray()) {
        const QJsonArray pair = entry.toArray();
        // One bad pair rejects the whole block instead of being skipped, since these strings are
        // later written out as header lines.
        if (pair.size() != 2 || !pair[0].isString() || !pair[1].isString() || !isHttpToken(pair[0].toString()) ||
            !isSafeHeaderValue(pair[1].toString()))
            return std::nullopt;
        data.request.headers.append({pair[0].toString(), pair[1].toString()});
    }
    const double offset = object.value("offset").toDouble(-1);
    // A missing offset reads as -1 and is refused. The upper limit stays under 2^53, about
    // 9.007e15, up to which a double, the form encode stores, holds whole numbers exactly.
    if (!(offset >= 0) || offset > 9.0e15)
        return std::nullopt;
    data.offset = qint64(offset);
    data.etag = object.value("etag").toString().toLatin1();
    data.lastModified = object.value("lastModified").toString().toLatin1();
    // Validators go out in If-Range.
    if (!isSafeHeaderValue(QString::fromLatin1(data.etag)) || !isSafeHeaderValue(QString::fromLatin1(data.lastModified)))
        return std::nullopt;

    // The partial file must be a plain name inside the session's own directory.
    data.partialPath = object.value("partial").toString();
    // For the directory /a/b, the path /a/b/x.part passes, while /a/x.part and /a/b/c/x.part do
    // not: the folder must match exactly. cleanPath evens out differences such as a trailing
    // slash.
    const QFileInfo partial(data.partialPath);
    if (data.partialPath.isEmpty() || !partial.isAbsolute() ||
        QDir::cleanPath(partial.absolutePath()) != QDir::cleanPath(directory) ||
        partial.fileName() == "." || partial.fileName() == "..")
        return std::nullopt;
    return data;
}
