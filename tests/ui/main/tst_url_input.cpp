// The add-download sheet's trimming, URL check and the name on its validation card.
#include "UrlInput.h"

#include <QTest>

// Covers three free functions that work on the text of a download address. trimUrlText() strips
// the ends, parseDownloadUrl() accepts or refuses the result, and urlLastPathComponent() takes a
// name from a parsed address. Parsing does no trimming of its own, so text with spaces around it
// has to pass through the first function before the second.
class TestUrlInput : public QObject {
    Q_OBJECT
private slots:
    void trims_data();
    void trims();
    void parses_data();
    void parses();
    void lastPathComponent_data();
    void lastPathComponent();
};

void TestUrlInput::trims_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("trimmed");

    QTest::newRow("nothing to trim") << "https://a.example/f" << "https://a.example/f";
    QTest::newRow("spaces") << "  https://a.example/f   " << "https://a.example/f";
    QTest::newRow("tabs") << "\thttps://a.example/f\t" << "https://a.example/f";
    // These spaces lie outside ASCII, so a trim that knows only the space and the tab would leave
    // them in place.
    QTest::newRow("no-break and ideographic spaces") << QString::fromUtf8("\u00a0https://a.example/f\u3000")
                                                      << "https://a.example/f";
    QTest::newRow("thin and narrow no-break spaces") << QString::fromUtf8("\u2009x\u202f") << "x";
    // Line breaks are kept at both ends, which rules out QString::trimmed() as a replacement,
    // since that strips them too.
    QTest::newRow("line breaks stay") << "\nhttps://a.example/f\r\n" << "\nhttps://a.example/f\r\n";
    QTest::newRow("inner spaces stay") << " a b " << "a b";
    QTest::newRow("only spaces") << "   " << "";
    QTest::newRow("empty") << "" << "";
}

void TestUrlInput::trims()
{
    QFETCH(QString, text);
    QFETCH(QString, trimmed);
    QCOMPARE(trimUrlText(text), trimmed);
}

void TestUrlInput::parses_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("accepted");

    QTest::newRow("https") << "https://example.com/file.zip" << true;
    QTest::newRow("http with port") << "http://127.0.0.1:8080/a.bin" << true;
    // Scheme and host are matched without regard to case, so an address typed in capitals is not
    // refused.
    QTest::newRow("scheme and host in capitals") << "HTTPS://EXAMPLE.COM/A.ZIP" << true;
    QTest::newRow("query and fragment") << "https://example.com/get?id=3#top" << true;
    QTest::newRow("percent-encoded space") << "https://example.com/a%20b.zip" << true;
    QTest::newRow("IPv6 host") << "http://[::1]:9000/f" << true;
    QTest::newRow("ftp") << "ftp://example.com/file.zip" << false;
    QTest::newRow("file") << "file:///etc/passwd" << false;
    QTest::newRow("javascript") << "javascript:alert(1)" << false;
    QTest::newRow("no scheme") << "example.com/file.zip" << false;
    QTest::newRow("no host") << "https://" << false;
    // The third slash starts the path, so the host is empty although a path follows; http and
    // https need a host.
    QTest::newRow("empty host") << "https:///file.zip" << false;
    QTest::newRow("words") << "not a url" << false;
    QTest::newRow("space in the host") << "https://exa mple.com/" << false;
    // Refused here though the same text trimmed is fine: this pins down that the parser leaves
    // trimming to its caller.
    QTest::newRow("untrimmed leading space") << " https://example.com/f" << false;
    QTest::newRow("untrimmed trailing space") << "https://example.com/f " << false;
    // Port numbers end at 65535, so this one makes the whole address invalid.
    QTest::newRow("bad port") << "https://example.com:99999999/f" << false;
    QTest::newRow("empty") << "" << false;
}

void TestUrlInput::parses()
{
    QFETCH(QString, text);
    QFETCH(bool, accepted);
    const auto url = parseDownloadUrl(text);
    // A mismatch returns from the test here, so the optional below is dereferenced only when it
    // holds a value.
    QCOMPARE(url.has_value(), accepted);
    if (accepted)
        QVERIFY(url->isValid());
}

void TestUrlInput::lastPathComponent_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("component");

    QTest::newRow("file name") << "https://example.com/dir/file.zip" << "file.zip";
    QTest::newRow("query and fragment are not part of it") << "https://example.com/f.zip?x=1#y" << "f.zip";
    QTest::newRow("percent-decoded") << "https://example.com/a%20b.zip" << "a b.zip";
    QTest::newRow("trailing slash ignored") << "https://example.com/dir/" << "dir";
    // A bare slash is its own last component, whereas an address with no path at all gives the
    // empty string in the next row.
    QTest::newRow("root path") << "https://example.com/" << "/";
    QTest::newRow("no path") << "https://example.com" << "";
}

void TestUrlInput::lastPathComponent()
{
    QFETCH(QString, url);
    QFETCH(QString, component);
    const auto parsed = parseDownloadUrl(url);
    // Ends the row if the address was refused, before the optional is dereferenced.
    QVERIFY(parsed);
    QCOMPARE(urlLastPathComponent(*parsed), component);
}

// No application object is created; the functions under test work on strings and URLs alone.
QTEST_APPLESS_MAIN(TestUrlInput)
#include "tst_url_input.moc"
