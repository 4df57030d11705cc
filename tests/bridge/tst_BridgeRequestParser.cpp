// Request framing, classification and answer bytes of the bridge, on raw bytes alone.
#include "bridge/BridgeRequestParser.h"
#include "bridge/BridgeRequestReader.h"
#include "bridge/BridgeResponse.h"
#include "bridge/JsonMemberOrder.h"

#include <QTest>

using Kind = BridgeRequest::Kind;
// Tests the bridge's HTTP handling without a socket, on byte arrays. BridgeRequestReader collects
// pieces until a request is complete or too large; parseBridgeRequest then sorts the whole bytes
// into a kind and pulls out the download's fields; BridgeResponse supplies the answer bytes. Each
// stage has its own table here, and jsonObjectMembers, the scan over raw JSON text, gets one of
// broken inputs. Most requests come from post(), whose default Host field names port 8765, the
// same port the tests hand to the parser.
Q_DECLARE_METATYPE(BridgeRequest::Kind)
Q_DECLARE_METATYPE(BridgeRequestReader::State)

char *toString(const BridgeRequest::Kind &kind)
{
    // Indexed by the enum's value, so a kind added or moved in BridgeRequest has to be matched
    // here, or failures print the wrong name or read past the end.
    static const char *names[] = {"Preflight", "Download", "NotFound", "Invalid", "Forbidden"};
    // Qt Test frees the returned text with delete[], so it must be a heap copy and not the literal
    // itself.
    return qstrdup(names[int(kind)]);
}

namespace {
// Ends in its own line break, so that rows can append further fields to it.
const QByteArray kHost = "Host: localhost:8765\r\n";

// A POST /download with the given header fields and a matching Content-Length.
QByteArray post(const QByteArray &body, const QByteArray &fields = kHost, const QByteArray &target = "/download")
{
    // Content-Length is counted from the body and comes after the given fields. A row that passes
    // its own Content-Length therefore sends two.
    return "POST " + target + " HTTP/1.1\r\n" + fields + "Content-Length: " + QByteArray::number(body.size()) +
           "\r\n\r\n" + body;
}

// 47 bytes long, the true length behind the rows that announce a wrong one.
const QByteArray kBody = R"({"url":"https://example.com/files/archive.zip"})";
}  // namespace

// The five tests share no state: each builds its bytes in its _data slot and uses a new parser
// call or reader for each row.
class BridgeRequestParserTest : public QObject {
    Q_OBJECT

private slots:
    void classifies_data();
    void classifies();
    void downloadFields_data();
    void downloadFields();
    void readerFramesRequest_data();
    void readerFramesRequest();
    void answerBytes_data();
    void answerBytes();
    void memberScanSurvivesBrokenText_data();
    void memberScanSurvivesBrokenText();
};

void BridgeRequestParserTest::classifies_data()
{
    QTest::addColumn<QByteArray>("raw");
    QTest::addColumn<Kind>("kind");

    // What is asked for: the request line alone decides.
    QTest::newRow("preflight") << QByteArray("OPTIONS /download HTTP/1.1\r\n" + kHost +
                                             "Origin: http://evil.example\r\n"
                                             "Access-Control-Request-Method: POST\r\n\r\n")
                               << Kind::Preflight;
    // Host is not asked for here, just as the foreign Origin in the row before does no harm: a
    // preflight only asks what is allowed, and the POST that follows is judged by itself.
    QTest::newRow("preflight without host") << QByteArray("OPTIONS /download HTTP/1.1\r\n\r\n") << Kind::Preflight;
    QTest::newRow("download") << post(kBody) << Kind::Download;
    // The query is not part of the path that is compared.
    QTest::newRow("download with query") << post(kBody, kHost, "/download?v=1") << Kind::Download;
    QTest::newRow("GET /download") << QByteArray("GET /download HTTP/1.1\r\n" + kHost + "\r\n") << Kind::NotFound;
    QTest::newRow("POST /other") << post(kBody, kHost, "/other") << Kind::NotFound;
    // The path must match as a whole; a common beginning is not enough.
    QTest::newRow("POST /downloads") << post(kBody, kHost, "/downloads") << Kind::NotFound;
    // There is no Content-Length either, yet the answer is NotFound: method and path are judged
    // before the body is.
    QTest::newRow("method is case-sensitive") << QByteArray("post /download HTTP/1.1\r\n" + kHost + "\r\n")
                                              << Kind::NotFound;
    // This row and the next two put the text of another request where it must not count, so a
    // search through the whole bytes would fail them.
    QTest::newRow("preflight text in a body") << post(R"({"url":"https://example.com/a","n":"OPTIONS /download"})")
                                              << Kind::Download;
    QTest::newRow("preflight text in a header") << QByteArray("GET / HTTP/1.1\r\nX: OPTIONS /download\r\n\r\n")
                                                << Kind::NotFound;
    QTest::newRow("POST text in a GET") << QByteArray("GET /x HTTP/1.1\r\nX: POST /download\r\n\r\n")
                                        << Kind::NotFound;

    // Malformed.
    QTest::newRow("not UTF-8") << post("{\"url\":\"https://example.com/\xff\"}") << Kind::Invalid;
    // The fields run straight into the body, so the head never ends.
    QTest::newRow("no empty line") << QByteArray("POST /download HTTP/1.1\r\n" + kHost + "Content-Length: 2\r\n{}")
                                   << Kind::Invalid;
    QTest::newRow("request line only") << QByteArray("POST /download HTTP/1.1") << Kind::Invalid;
    QTest::newRow("empty") << QByteArray() << Kind::Invalid;
    QTest::newRow("no version") << QByteArray("POST /download\r\n" + kHost + "\r\n") << Kind::Invalid;
    QTest::newRow("double space") << QByteArray("POST  /download HTTP/1.1\r\n" + kHost + "\r\n") << Kind::Invalid;
    QTest::newRow("garbage") << QByteArray("hello\r\n\r\n") << Kind::Invalid;
    QTest::newRow("field without colon") << post(kBody, kHost + "Bad Field\r\n") << Kind::Invalid;
    QTest::newRow("folded field") << post(kBody, kHost + "X-A: 1\r\n  continued\r\n") << Kind::Invalid;
    // The z is no hex digit and so ends the escape; a letter from a to f would be taken into it.
    QTest::newRow("control byte in a field") << post(kBody, kHost + "X-A: a\x01z\r\n") << Kind::Invalid;
    QTest::newRow("bad JSON") << post(R"({"url":)") << Kind::Invalid;
    QTest::newRow("JSON array") << post(R"(["https://example.com/a"])") << Kind::Invalid;
    QTest::newRow("JSON string") << post(R"("https://example.com/a")") << Kind::Invalid;
    // Content-Length is 0 and matches, so it is the missing JSON object that makes this invalid.
    QTest::newRow("empty body") << post("") << Kind::Invalid;
    QTest::newRow("url missing") << post(R"({"filename":"a.zip"})") << Kind::Invalid;
    QTest::newRow("url a number") << post(R"({"url":42})") << Kind::Invalid;
    QTest::newRow("url null") << post(R"({"url":null})") << Kind::Invalid;
    QTest::newRow("url not a URL") << post(R"({"url":"http://exa mple.com/"})") << Kind::Invalid;
    QTest::newRow("url relative") << post(R"({"url":"/files/a.zip"})") << Kind::Invalid;
    QTest::newRow("url without host") << post(R"({"url":"http:///a.zip"})") << Kind::Invalid;
    QTest::newRow("url ftp") << post(R"({"url":"ftp://example.com/a.zip"})") << Kind::Invalid;
    QTest::newRow("url file") << post(R"({"url":"file:///etc/passwd"})") << Kind::Invalid;
    // In the raw literal \r\n stays as JSON escapes, so the request's own lines are intact. The
    // line break appears only once the JSON is decoded, and the check has to look at the decoded
    // text.
    QTest::newRow("url with a line break") << post(R"({"url":"https://example.com/a\r\nX-Evil: 1"})") << Kind::Invalid;
    QTest::newRow("url with a tab") << post(R"({"url":"https://example.com/a\tb"})") << Kind::Invalid;
    // A port has 16 bits, so 65535 is the highest.
    QTest::newRow("url port out of range") << post(R"({"url":"https://example.com:99999/a"})") << Kind::Invalid;
    // Not a raw literal like its neighbours, because the closing parenthesis followed by a quote
    // would end one early.
    QTest::newRow("url javascript") << post("{\"url\":\"javascript:alert(1)\"}") << Kind::Invalid;
    QTest::newRow("no Content-Length")
        << QByteArray("POST /download HTTP/1.1\r\n" + kHost + "\r\n" + kBody) << Kind::Invalid;
    QTest::newRow("Content-Length not a number")
        << QByteArray("POST /download HTTP/1.1\r\n" + kHost + "Content-Length: 4x\r\n\r\n" + kBody) << Kind::Invalid;
    QTest::newRow("Content-Length negative")
        << QByteArray("POST /download HTTP/1.1\r\n" + kHost + "Content-Length: -1\r\n\r\n" + kBody) << Kind::Invalid;
    // 47 bytes are there where 999 are announced; a short body is refused and not parsed as far as
    // it goes.
    QTest::newRow("body shorter than Content-Length")
        << QByteArray("POST /download HTTP/1.1\r\n" + kHost + "Content-Length: 999\r\n\r\n" + kBody) << Kind::Invalid;
    // The request carries 3 and then 47. Lengths that disagree leave the end of the body open,
    // while the same length given twice is accepted in a row below.
    QTest::newRow("two different lengths") << post(kBody, kHost + "Content-Length: 3\r\n") << Kind::Invalid;
    // Only a body framed by Content-Length is read, so chunks are refused even though they are
    // well formed.
    QTest::newRow("chunked body")
        << QByteArray("POST /download HTTP/1.1\r\n" + kHost + "Transfer-Encoding: chunked\r\n\r\n0\r\n\r\n")
        << Kind::Invalid;
    // Both values would pass alone; it is the repetition that makes the request Invalid and not
    // Forbidden.
    QTest::newRow("two Host fields") << post(kBody, kHost + "Host: localhost\r\n") << Kind::Invalid;

    // Who is asking.
    QTest::newRow("repeated equal lengths") << post(kBody, kHost + "Content-Length: " +
                                                               QByteArray::number(kBody.size()) + "\r\n")
                                            << Kind::Download;
    // A Host without a port is accepted, but a port that is given must be the one handed to the
    // parser, as the row with 9999 shows.
    QTest::newRow("host localhost") << post(kBody, "Host: localhost\r\n") << Kind::Download;
    QTest::newRow("host 127.0.0.1:8765") << post(kBody, "Host: 127.0.0.1:8765\r\n") << Kind::Download;
    QTest::newRow("host [::1]:8765") << post(kBody, "Host: [::1]:8765\r\n") << Kind::Download;
    QTest::newRow("host upper case") << post(kBody, "Host: LOCALHOST:8765\r\n") << Kind::Download;
    QTest::newRow("host missing") << post(kBody, "") << Kind::Forbidden;
    // A web page whose own name resolves to the loopback address still sends that name in Host, so
    // the name is checked although the connection is local.
    QTest::newRow("host foreign") << post(kBody, "Host: evil.example:8765\r\n") << Kind::Forbidden;
    QTest::newRow("host other port") << post(kBody, "Host: localhost:9999\r\n") << Kind::Forbidden;
    // The name is compared whole, so a foreign name that merely begins with localhost does not
    // pass.
    QTest::newRow("host with suffix") << post(kBody, "Host: localhost.evil.example\r\n") << Kind::Forbidden;
    QTest::newRow("origin chrome extension")
        << post(kBody, kHost + "Origin: chrome-extension://abcdefghijklmnop\r\n") << Kind::Download;
    QTest::newRow("origin moz extension")
        << post(kBody, kHost + "Origin: moz-extension://0b7a5c1e-7f4e-4c1a-9d0e-2f8b6a1c3d4e\r\n") << Kind::Download;
    QTest::newRow("origin safari extension")
        << post(kBody, kHost + "Origin: safari-web-extension://ABCDEF\r\n") << Kind::Download;
    QTest::newRow("origin web page") << post(kBody, kHost + "Origin: http://evil.example\r\n") << Kind::Forbidden;
    // A page served from this machine is still a web page; only the scheme of an extension opens
    // the way.
    QTest::newRow("origin loopback page") << post(kBody, kHost + "Origin: http://127.0.0.1:3000\r\n")
                                          << Kind::Forbidden;
    // Browsers send null for origins they will not name, such as a sandboxed frame, so it must not
    // count as a missing Origin.
    QTest::newRow("origin null") << post(kBody, kHost + "Origin: null\r\n") << Kind::Forbidden;
    // The scheme alone is not enough; an extension id has to follow it.
    QTest::newRow("origin bare scheme") << post(kBody, kHost + "Origin: chrome-extension://\r\n") << Kind::Forbidden;
    // One allowed Origin does not cover for another: a second field naming a page is enough for a
    // refusal.
    QTest::newRow("origin extension then page")
        << post(kBody, kHost + "Origin: chrome-extension://abc\r\nOrigin: http://evil.example\r\n")
        << Kind::Forbidden;
    // The JSON is cut off after one byte, yet the result is Forbidden: the sender is judged before
    // the body, so a page learns nothing about its content.
    QTest::newRow("web page with a broken body") << post("{", kHost + "Origin: http://evil.example\r\n")
                                                 << Kind::Forbidden;
    // Without an Origin, Sec-Fetch-Site can still give a web page away. The next row shows that
    // its value is compared without regard to case.
    QTest::newRow("cross-site without origin") << post(kBody, kHost + "Sec-Fetch-Site: cross-site\r\n") << Kind::Forbidden;
    QTest::newRow("same-site without origin") << post(kBody, kHost + "Sec-Fetch-Site: Same-Site\r\n") << Kind::Forbidden;
    QTest::newRow("same-origin without origin") << post(kBody, kHost + "Sec-Fetch-Site: same-origin\r\n") << Kind::Download;
    // An extension's request is cross-site by nature, so an accepted Origin outweighs this field.
    QTest::newRow("cross-site from an extension")
        << post(kBody, kHost + "Origin: moz-extension://abc\r\nSec-Fetch-Site: cross-site\r\n") << Kind::Download;
}

void BridgeRequestParserTest::classifies()
{
    QFETCH(QByteArray, raw);
    QFETCH(Kind, kind);
    const BridgeRequest request = parseBridgeRequest(raw, 8765);
    QCOMPARE(request.kind, kind);
    // A refusal must say why; for the other kinds the text is not looked at.
    if (kind == Kind::Forbidden)
        QVERIFY(!request.refusal.isEmpty());
}

void BridgeRequestParserTest::downloadFields_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("urlText");
    QTest::addColumn<QString>("filename");
    QTest::addColumn<QString>("cookies");
    QTest::addColumn<HeaderList>("headers");

    const QString url = "https://example.com/files/archive.zip";
    // With no filename given, the last part of the URL's path is used. Cookies and headers are
    // optional and stay empty.
    QTest::newRow("url only") << kBody << url << "archive.zip" << "" << HeaderList{};
    QTest::newRow("all fields")
        << QByteArray(R"({"url":"https://example.com/files/archive.zip","filename":"Report.zip",)"
                      R"("cookies":"sid=1; theme=dark","headers":{"Referer":"https://example.com/","Accept":"*/*"}})")
        << url << "Report.zip" << "sid=1; theme=dark"
        << HeaderList{{"Referer", "https://example.com/"}, {"Accept", "*/*"}};
    // QJsonObject sorts its keys and would put A-First in front, so this order can only come from
    // the raw text.
    QTest::newRow("headers keep their order")
        << QByteArray(R"({"url":"https://example.com/files/archive.zip","headers":{"Z-Last":"1","A-First":"2"}})")
        << url << "archive.zip" << "" << HeaderList{{"Z-Last", "1"}, {"A-First", "2"}};
    // The closing brace inside the string must not end the nested object, or the url after it
    // would be lost.
    QTest::newRow("unknown keys ignored")
        << QByteArray(R"({"extra":{"a":[1,{"b":"}"}]},"url":"https://example.com/files/archive.zip"})") << url
        << "archive.zip" << "" << HeaderList{};
    // urlText keeps the capitals and the %20 exactly as sent, while the file name is decoded to a
    // space.
    QTest::newRow("url text as received")
        << QByteArray(R"({"url":"HTTPS://Example.COM/files/a%20b.zip?x=1"})") << "HTTPS://Example.COM/files/a%20b.zip?x=1"
        << "a b.zip" << "" << HeaderList{};
    QTest::newRow("url as browsers leave it")
        << QByteArray(R"({"url":"https://example.com/a|b^c.zip?q={x}&r=[1]"})")
        << "https://example.com/a|b^c.zip?q={x}&r=[1]" << "a|b^c.zip" << "" << HeaderList{};
    QTest::newRow("url with a non-ASCII host") << QByteArray(R"({"url":"https://例え.jp/ファイル.zip"})")
                                               << "https://例え.jp/ファイル.zip" << "ファイル.zip" << "" << HeaderList{};
    // A path ending in a slash has no last part, so the name stays empty and the request is still
    // accepted.
    QTest::newRow("url with no file name") << QByteArray(R"({"url":"https://example.com/"})")
                                           << "https://example.com/" << "" << "" << HeaderList{};
    // An optional field of the wrong type is treated as if it were missing; only a bad url makes
    // the whole request Invalid.
    QTest::newRow("filename not a string")
        << QByteArray(R"({"url":"https://example.com/files/archive.zip","filename":7})") << url << "archive.zip"
        << "" << HeaderList{};
    QTest::newRow("cookies not a string")
        << QByteArray(R"({"url":"https://example.com/files/archive.zip","cookies":{"sid":"1"}})") << url
        << "archive.zip" << "" << HeaderList{};
    // The escapes decode to a real line break, which would start a new header line if the cookies
    // were sent on. They are dropped whole, not cut at the break.
    QTest::newRow("cookies with a line break")
        << QByteArray(R"({"url":"https://example.com/files/archive.zip","cookies":"a=1\r\nX-Evil: 1"})") << url
        << "archive.zip" << "" << HeaderList{};
    QTest::newRow("cookies with NUL")
        << QByteArray(R"({"url":"https://example.com/files/archive.zip","cookies":"a=1\u0000"})") << url
        << "archive.zip" << "" << HeaderList{};
    // A value that is not a string discards the entire headers object, even the good Accept entry
    // before it.
    QTest::newRow("a number-valued header drops them all")
        << QByteArray(R"({"url":"https://example.com/files/archive.zip","headers":{"Accept":"*/*","X-N":5}})")
        << url << "archive.zip" << "" << HeaderList{};
    QTest::newRow("headers an array")
        << QByteArray(R"({"url":"https://example.com/files/archive.zip","headers":[["Accept","*/*"]]})") << url
        << "archive.zip" << "" << HeaderList{};
    // Unlike a wrong type, a string that cannot be used costs only its own entry. Of the eight
    // here a space, a line break, a colon, a non-ASCII letter, an empty name and a NUL remove six;
    // X-Ok and X-Also stay in their order.
    QTest::newRow("unusable header entries dropped")
        << QByteArray(R"({"url":"https://example.com/files/archive.zip","headers":{"Bad Name":"1","X-Ok":"2",)"
                      R"("X-Split":"a\nb","X:Colon":"3","X-\u00e9":"4","":"5","X-Nul":"\u0000","X-Also":"6"}})")
        << url << "archive.zip" << "" << HeaderList{{"X-Ok", "2"}, {"X-Also", "6"}};
    QTest::newRow("escaped header name")
        << QByteArray(R"({"url":"https://example.com/files/archive.zip","headers":{"X-\u0041":"v"}})") << url
        << "archive.zip" << "" << HeaderList{{"X-A", "v"}};
    // The order must be read from the second headers object as well, not from the first one found.
    QTest::newRow("repeated headers key: the last counts")
        << QByteArray(R"({"headers":{"X-Old":"1"},"url":"https://example.com/files/archive.zip",)"
                      R"("headers":{"X-New":"2","X-Newer":"3"}})")
        << url << "archive.zip" << "" << HeaderList{{"X-New", "2"}, {"X-Newer", "3"}};
    // X-A keeps its first place but takes its last value, 3, and so stands before X-B.
    QTest::newRow("repeated header name: one entry, the last value")
        << QByteArray(R"({"url":"https://example.com/files/archive.zip","headers":{"X-A":"1","X-B":"2","X-A":"3"}})")
        << url << "archive.zip" << "" << HeaderList{{"X-A", "3"}, {"X-B", "2"}};
    // An ordinary literal, since real line breaks and tabs between the members are wanted here.
    QTest::newRow("spaces around members")
        << QByteArray(" {\n \"url\" : \"https://example.com/files/archive.zip\" ,\t\"headers\" : { \"B\" : \"1\" ,"
                      " \"A\" : \"2\" } } ")
        << url << "archive.zip" << "" << HeaderList{{"B", "1"}, {"A", "2"}};
}

void BridgeRequestParserTest::downloadFields()
{
    QFETCH(QByteArray, body);
    QFETCH(QString, urlText);
    QFETCH(QString, filename);
    QFETCH(QString, cookies);
    QFETCH(HeaderList, headers);
    const BridgeRequest request = parseBridgeRequest(post(body), 8765);
    // Checked first, so that a row refused by the parser fails on its kind and not on an empty
    // field.
    QCOMPARE(request.kind, Kind::Download);
    QCOMPARE(request.urlText, urlText);
    // The parsed url must equal what QUrl makes of the unchanged text, so the two fields cannot
    // drift apart.
    QCOMPARE(request.url, QUrl(urlText));
    QCOMPARE(request.filename, filename);
    QCOMPARE(request.cookies, cookies);
    QCOMPARE(request.headers, headers);
}

void BridgeRequestParserTest::readerFramesRequest_data()
{
    QTest::addColumn<QByteArrayList>("pieces");
    QTest::addColumn<BridgeRequestReader::State>("state");
    // What the reader must hold at the end: the exact request when complete, and what has arrived
    // so far when not.
    QTest::addColumn<QByteArray>("request");

    using State = BridgeRequestReader::State;
    const QByteArray whole = post(kBody);
    // The 4 takes in the blank line, so this is the offset of the first body byte.
    const qsizetype headSize = whole.indexOf("\r\n\r\n") + 4;

    QTest::newRow("one piece") << QByteArrayList{whole} << State::Complete << whole;
    QByteArrayList bytes;
    // Makes each byte a piece of its own, so every possible split point is passed once.
    for (char c : whole)
        bytes.append(QByteArray(1, c));
    QTest::newRow("byte by byte") << bytes << State::Complete << whole;
    // Cuts between the last \r and \n of the head, so its end is found only if the search reaches
    // back into the earlier piece.
    QTest::newRow("blank line split") << QByteArrayList{whole.first(headSize - 1), whole.sliced(headSize - 1)}
                                      << State::Complete << whole;
    // After the head the 47 body bytes come as 10, 5 and 32, and only the last piece completes the
    // request.
    QTest::newRow("body in three pieces")
        << QByteArrayList{whole.first(headSize), whole.sliced(headSize, 10), whole.sliced(headSize + 10, 5),
                          whole.sliced(headSize + 15)}
        << State::Complete << whole;
    // The reader holds one request; a second one sent along is not kept for later.
    QTest::newRow("bytes after the request are dropped") << QByteArrayList{whole + "GET / HTTP/1.1\r\n\r\n"}
                                                         << State::Complete << whole;
    QTest::newRow("body still missing") << QByteArrayList{whole.first(whole.size() - 1)} << State::Incomplete
                                        << whole.first(whole.size() - 1);
    QTest::newRow("head still open") << QByteArrayList{whole.first(headSize - 2)} << State::Incomplete
                                     << whole.first(headSize - 2);
    const QByteArray noLength = "POST /download HTTP/1.1\r\n" + kHost + "\r\n";
    // Without a length there is nothing to wait for, so the reader is done at the blank line. The
    // parser then turns such a request down as Invalid.
    QTest::newRow("no Content-Length ends at the head") << QByteArrayList{noLength + kBody} << State::Complete
                                                        << noLength;
    const QByteArray badLength = "POST /download HTTP/1.1\r\n" + kHost + "Content-Length: ten\r\n\r\n";
    QTest::newRow("unreadable length ends at the head") << QByteArrayList{badLength + kBody} << State::Complete
                                                        << badLength;

    // The limit: head and body together at most 65,536 bytes.
    const QByteArray filler = R"({"url":"https://example.com/a","pad":")";
    // Pads a request to exactly total bytes. For 65,536 the empty form has 109 bytes and a
    // two-digit length, so pad starts at 65,427; the real length has five digits and the result is
    // 3 too long, which the second step takes off, leaving 65,424. This works as long as that step
    // does not change the number of digits again.
    auto sized = [&](qsizetype total) {
        qsizetype pad = total - post(filler + "\"}").size();
        pad -= post(filler + QByteArray(pad, 'x') + "\"}").size() - total;  // the length's own digits
        return post(filler + QByteArray(pad, 'x') + "\"}");
    };
    const QByteArray atLimit = sized(BridgeRequestReader::kMaxRequestBytes);
    Q_ASSERT(atLimit.size() == BridgeRequestReader::kMaxRequestBytes);
    // The limit itself is still allowed, also when it is reached over two pieces.
    QTest::newRow("exactly at the limit") << QByteArrayList{atLimit.first(30000), atLimit.sliced(30000)}
                                          << State::Complete << atLimit;
    const QByteArray overLimit = sized(BridgeRequestReader::kMaxRequestBytes + 1);
    const qsizetype overHead = overLimit.indexOf("\r\n\r\n") + 4;
    // Only the head is handed over. Its size plus the announced length makes 65,537, so the reader
    // must refuse before any body byte arrives.
    QTest::newRow("one byte over the limit") << QByteArrayList{overLimit.first(overHead)} << State::TooLarge
                                             << overLimit.first(overHead);
    const QByteArray huge = sized(70000);
    // The first 1000 bytes already hold the head and its length, so the decision falls there and
    // the later pieces are not stored.
    QTest::newRow("70,000 bytes in pieces")
        << QByteArrayList{huge.first(1000), huge.sliced(1000, 40000), huge.sliced(41000)} << State::TooLarge
        << huge.first(1000);
    const QByteArray endlessHead = "POST /download HTTP/1.1\r\nX-Pad: " + QByteArray(70000, 'a');
    // With no blank line there is no length to go by, so the bytes received are counted. The first
    // piece is exactly at the limit and still Incomplete; the second crosses it and is kept, so
    // the whole text is expected.
    QTest::newRow("head without end over the limit")
        << QByteArrayList{endlessHead.first(65536), endlessHead.sliced(65536)} << State::TooLarge
        << endlessHead.first(65536) + endlessHead.sliced(65536);
}

void BridgeRequestParserTest::readerFramesRequest()
{
    QFETCH(QByteArrayList, pieces);
    QFETCH(BridgeRequestReader::State, state);
    QFETCH(QByteArray, request);
    BridgeRequestReader reader;
    for (qsizetype i = 0; i < pieces.size(); ++i) {
        const auto now = reader.append(pieces[i]);
        // A state other than Incomplete before the last piece must already be the final one; the
        // loop goes on so that the remaining pieces can try to change it.
        if (i + 1 < pieces.size() && now != BridgeRequestReader::State::Incomplete)
            QCOMPARE(now, state);  // decided early: the rest must not change it
    }
    QCOMPARE(reader.state(), state);
    QCOMPARE(reader.request(), request);
}

void BridgeRequestParserTest::answerBytes_data()
{
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("preflight") << BridgeResponse::preflight()
                               << QByteArray("HTTP/1.1 200 OK\r\nAccess-Control-Allow-Origin: *\r\n"
                                             "Access-Control-Allow-Methods: POST, OPTIONS\r\n"
                                             "Access-Control-Allow-Headers: Content-Type\r\nContent-Length: 0\r\n\r\n");
    // The 16 is the byte count of {"success":true}.
    QTest::newRow("accepted") << BridgeResponse::withBody(200, BridgeResponse::kAccepted)
                              << QByteArray("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 16\r\n"
                                            "Access-Control-Allow-Origin: *\r\n\r\n{\"success\":true}");
    QTest::newRow("not found") << BridgeResponse::withBody(404, BridgeResponse::kNotFound)
                               << QByteArray("HTTP/1.1 404 OK\r\nContent-Type: application/json\r\nContent-Length: 9\r\n"
                                             "Access-Control-Allow-Origin: *\r\n\r\nNot Found");
    QTest::newRow("invalid") << BridgeResponse::withBody(400, BridgeResponse::kInvalid)
                             << QByteArray("HTTP/1.1 400 OK\r\nContent-Type: application/json\r\nContent-Length: 15\r\n"
                                           "Access-Control-Allow-Origin: *\r\n\r\nInvalid request");
    // Declining a download is a regular answer with status 200; the caller learns of it from
    // success and reason in the 37 bytes of JSON.
    QTest::newRow("declined") << BridgeResponse::withBody(200, BridgeResponse::declined("web-page"))
                              << QByteArray("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 37\r\n"
                                            "Access-Control-Allow-Origin: *\r\n\r\n{\"success\":false,\"reason\":\"web-page\"}");
    // One character but two bytes in UTF-8. A length taken from the QString would be 1, and the
    // client would cut the answer short.
    QTest::newRow("length counts UTF-8 bytes")
        << BridgeResponse::withBody(200, QString::fromUtf8("é"))
        << QByteArray("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 2\r\n"
                      "Access-Control-Allow-Origin: *\r\n\r\n\xc3\xa9");
}

void BridgeRequestParserTest::answerBytes()
{
    QFETCH(QByteArray, answer);
    QFETCH(QByteArray, expected);
    QCOMPARE(answer, expected);
    // A count kept apart from the table, so an edit made to both the answer and its expected text
    // is still noticed. The view compares the tag's text and not its address.
    if (QByteArrayView(QTest::currentDataTag()) == "preflight")
        QCOMPARE(answer.size(), 159);
}

void BridgeRequestParserTest::memberScanSurvivesBrokenText_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("open object") << QByteArray("{");
    QTest::newRow("key only") << QByteArray("{\"a\"");
    // The text ends right after the backslash, so a scan that skips the escaped character must not
    // step past the end.
    QTest::newRow("trailing backslash") << QByteArray("{\"a\":\"\\");
    QTest::newRow("open nesting") << QByteArray("{\"a\":[[[{");
    // More closers than openers: the nesting depth must not run below zero and carry the scan out
    // of the text.
    QTest::newRow("unbalanced closers") << QByteArray("{\"a\":]]]}}},\"b\":1");
    QTest::newRow("not an object") << QByteArray("[1,2]");
}

void BridgeRequestParserTest::memberScanSurvivesBrokenText()
{
    QFETCH(QByteArray, text);
    // Values are views into text, so text has to outlive them. Which members are found is left
    // open, and none at all passes too; what counts is that each value lies within the buffer.
    for (const JsonMember &member : jsonObjectMembers(text)) {
        QVERIFY(member.value.data() >= text.constData());
        QVERIFY(member.value.data() + member.value.size() <= text.constData() + text.size());
    }
}

QTEST_GUILESS_MAIN(BridgeRequestParserTest)
#include "tst_BridgeRequestParser.moc"
