// URLs as messages, log lines and views show them: the user name and password never appear,
// whether the text parses as a URL or not; everything else stays as it was.
#include "model/ShownUrl.h"

#include <QTest>

class ShownUrlTest : public QObject {
    Q_OBJECT
private slots:
    void urls_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("shown");
        QTest::newRow("user and password") << "http://user:secret@127.0.0.1:8080/f5m.bin" << "http://127.0.0.1:8080/f5m.bin";
        QTest::newRow("user only") << "https://user@example.org/a?b=1#c" << "https://example.org/a?b=1#c";
        QTest::newRow("empty password") << "http://user:@example.org/" << "http://example.org/";
        QTest::newRow("escaped at sign in the password") << "http://u:p%40ss@example.org/x" << "http://example.org/x";
        QTest::newRow("no credentials") << "http://example.org/a@b" << "http://example.org/a@b";
        QTest::newRow("IPv6 host") << "http://u:p@[::1]:81/x" << "http://[::1]:81/x";
    }
    void urls()
    {
        QFETCH(QString, url);
        QFETCH(QString, shown);
        QCOMPARE(shownUrl(QUrl(url)), shown);
        QCOMPARE(withoutUserInfo(url), shown);
    }

    // Text that is no URL, or holds one among other words, as a user or browser typed it.
    void texts_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("shown");
        QTest::newRow("another scheme") << "ftp://user:pw@host/file" << "ftp://host/file";
        QTest::newRow("an at sign in the password") << "http://user:p@ss@host/x" << "http://host/x";
        QTest::newRow("nothing after the host") << "http://user:pw@host" << "http://host";
        QTest::newRow("at sign only in the path") << "http://host/mail@example" << "http://host/mail@example";
        QTest::newRow("at sign only in the query") << "http://host?to=a@b" << "http://host?to=a@b";
        QTest::newRow("two URLs in a message") << "from http://a:1@x/ to https://b:2@y/z" << "from http://x/ to https://y/z";
        QTest::newRow("a space ends the host") << "http://host a:b@c" << "http://host a:b@c";
        QTest::newRow("no scheme") << "just words @ here" << "just words @ here";
        QTest::newRow("empty") << "" << "";
    }
    void texts()
    {
        QFETCH(QString, text);
        QFETCH(QString, shown);
        QCOMPARE(withoutUserInfo(text), shown);
    }
};

QTEST_APPLESS_MAIN(ShownUrlTest)
#include "tst_shown_url.moc"
