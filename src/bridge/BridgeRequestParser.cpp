// Request classification for the bridge: method and path from the request line,
// sender checks from Origin and Host, then the JSON body's fields and their defaults.
#include "BridgeRequestParser.h"

#include "HttpRequestHead.h"
#include "JsonMemberOrder.h"
#include "engine/DownloadUrl.h"
#include "http/HeaderSafety.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QStringDecoder>

namespace {
BridgeRequest withKind(BridgeRequest::Kind kind)
{
    BridgeRequest request;
    request.kind = kind;
    return request;
}

BridgeRequest refused(const QString &why)
{
    BridgeRequest request = withKind(BridgeRequest::Kind::Forbidden);
    request.refusal = why;
    return request;
}

bool isValidUtf8(const QByteArray &bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // decode() returns a lazy object and the conversion runs when it becomes a QString, so
    // hasError() means something only after this line. The stateless flag makes a sequence cut off
    // at the end an error too.
    const QString text = decoder.decode(bytes);
    Q_UNUSED(text);
    return !decoder.hasError();
}

bool isDownloadPath(QByteArrayView target)
{
    const qsizetype query = target.indexOf('?');
    // The query is ignored: "/download?x=1" matches, "/download/" and "/Download" do not.
    return (query < 0 ? target : target.first(query)) == QByteArrayView("/download");
}

// The `headers` member: an object of strings, in text order, without unusable entries.
HeaderList usableHeaders(QByteArrayView body, const QJsonObject &object)
{
    const QJsonValue value = object.value(QLatin1String("headers"));
    if (!value.isObject())
        return {};
    const QJsonObject headers = value.toObject();
    // One value that is not a string discards the whole member, not just that entry.
    for (auto it = headers.begin(); it != headers.end(); ++it)
        if (!it.value().isString())
            return {};

    // QJsonObject keeps the last of repeated keys; so does this.
    QByteArrayView headersText;
    // QJsonObject sorts its keys, so the sending order has to come from the raw text.
    for (const JsonMember &member : jsonObjectMembers(body))
        if (member.key == QLatin1String("headers"))
            headersText = member.value;

    HeaderList list;
    QSet<QString> seen;
    for (const JsonMember &member : jsonObjectMembers(headersText)) {
        const QString name = member.key;
        // The value comes from the parsed object, so a repeated name takes its first place and its
        // last value: {"B":"1","A":"2","B":"3"} gives B with 3, then A with 2.
        const QString text = headers.value(name).toString();
        if (seen.contains(name) || !isHttpToken(name) || !isSafeHeaderValue(text))
            continue;
        seen.insert(name);
        list.append({name, text});
    }
    return list;
}
}  // namespace

bool isExtensionOrigin(QByteArrayView origin)
{
    for (const char *scheme : {"chrome-extension://", "moz-extension://", "safari-web-extension://"}) {
        const QByteArrayView prefix(scheme);
        if (origin.size() > prefix.size() && origin.first(prefix.size()).compare(prefix, Qt::CaseInsensitive) == 0)
            return origin.sliced(prefix.size()).indexOf('/') < 0;
    }
    return false;
}

bool isFromAnotherSite(QByteArrayView secFetchSite)
{
    const QByteArrayView site = secFetchSite.trimmed();
    return site.compare(QByteArrayView("cross-site"), Qt::CaseInsensitive) == 0 ||
           site.compare(QByteArrayView("same-site"), Qt::CaseInsensitive) == 0;
}

bool isLoopbackHost(QByteArrayView host, quint16 port)
{
    const QByteArray portSuffix = ':' + QByteArray::number(port);
    // Only this port is cut off: with 8765, "localhost:8765" becomes "localhost" and matches,
    // while "localhost:80" stays whole and fails.
    if (host.endsWith(portSuffix))
        host.chop(portSuffix.size());
    for (const char *name : {"localhost", "127.0.0.1", "[::1]"})
        if (host.compare(QByteArrayView(name), Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

BridgeRequest parseBridgeRequest(const QByteArray &raw, quint16 port)
{
    using Kind = BridgeRequest::Kind;
    if (!isValidUtf8(raw))
        return withKind(Kind::Invalid);

    // Only the request line decides what is asked for.
    HttpRequestHead line;
    // A request cut short by the deadline is parsed here too, so there may be no line end; then
    // everything received is taken as the line.
    const qsizetype lineEnd = raw.indexOf("\r\n");
    if (!HttpHead::parseRequestLine(QByteArrayView(raw).first(lineEnd < 0 ? raw.size() : lineEnd), line))
        return withKind(Kind::Invalid);
    // Answered before the Host and Origin checks, which apply to a POST alone.
    if (line.method == "OPTIONS" && isDownloadPath(line.target))
        return withKind(Kind::Preflight);
    if (line.method != "POST" || !isDownloadPath(line.target))
        return withKind(Kind::NotFound);

    const qsizetype headEnd = HttpHead::findEnd(raw);
    if (headEnd < 0)
        return withKind(Kind::Invalid);
    const HttpRequestHead head = HttpHead::parse(QByteArrayView(raw).first(headEnd));
    if (!head.wellFormed)
        return withKind(Kind::Invalid);

    const QList<QByteArray> hosts = head.values("Host");
    if (hosts.size() > 1)
        return withKind(Kind::Invalid);
    // A web page can have its own host name resolve to the loopback address, but the browser then
    // still sends that name in Host, so the name is what gets checked.
    if (hosts.isEmpty() || !isLoopbackHost(hosts.first(), port))
        return refused(QStringLiteral("host not allowed"));
    const QList<QByteArray> origins = head.values("Origin");
    // Each Origin must pass when several are sent; with none, the request goes on to the next
    // check.
    for (const QByteArray &origin : origins)
        if (!isExtensionOrigin(origin))
            return refused(QStringLiteral("origin not allowed"));
    // A page's request that carries no Origin still says where it comes from.
    if (origins.isEmpty())
        for (const QByteArray &site : head.values("Sec-Fetch-Site"))
            if (isFromAnotherSite(site))
                return refused(QStringLiteral("origin not allowed"));

    bool lengthValid = false;
    const std::optional<qint64> length = head.contentLength(&lengthValid);
    const QByteArray body = raw.sliced(headEnd + 4);
    // The body must match Content-Length exactly. The reader takes a missing or unparsable length
    // as 0 and still reports the request complete, so it is refused here, as is a body cut short
    // by the deadline. With headEnd at 120 the body starts at 124, so a length of 50 needs 174
    // bytes in all.
    if (!lengthValid || !length || *length != body.size() || !head.values("Transfer-Encoding").isEmpty())
        return withKind(Kind::Invalid);

    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return withKind(Kind::Invalid);
    const QJsonObject object = document.object();

    const QJsonValue urlValue = object.value(QLatin1String("url"));
    if (!urlValue.isString())
        return withKind(Kind::Invalid);
    const std::optional<QUrl> url = downloadUrl(urlValue.toString());
    if (!url)
        return withKind(Kind::Invalid);

    BridgeRequest request = withKind(Kind::Download);
    request.urlText = urlValue.toString();
    request.url = *url;
    const QJsonValue filename = object.value(QLatin1String("filename"));
    // Without a string here the name is the last segment of the URL's path: "/files/a.zip" gives
    // "a.zip", and a path ending in a slash gives an empty name.
    request.filename = filename.isString() ? filename.toString() : url->fileName();
    const QJsonValue cookies = object.value(QLatin1String("cookies"));
    if (cookies.isString() && isSafeHeaderValue(cookies.toString()))
        request.cookies = cookies.toString();
    request.headers = usableHeaders(body, object);
    // A missing member, or one that is not a string, matches neither name below, and the source
    // stays Unspecified.
    const QString source = object.value(QLatin1String("source")).toString();
    if (source == QLatin1String("browser"))
        request.source = BridgeRequest::Source::Browser;
    else if (source == QLatin1String("menu"))
        request.source = BridgeRequest::Source::Explicit;
    request.mimeType = object.value(QLatin1String("mimeType")).toString();
    return request;
}
