// kestrify-get's pure pieces: the command line and the texts of its screen.
#include "CliOptions.h"
#include "ProgressLine.h"
#include "TestEnvironment.h"

#include <limits>

// The functions under test take values and return values, so no terminal, network or file is
// needed. Most cases are table rows fed to parseCliArguments or progressLine; texts are compared
// whole, so a changed space or unit fails too.
class CliUnitsTest : public QObject {
    Q_OBJECT
private slots:
    void parsesTheCommandLine_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("firstUrl");
        QTest::addColumn<QString>("folder");
        QTest::addColumn<qint64>("connections");
        QTest::addColumn<bool>("verbose");
        QTest::addColumn<bool>("quiet");
        QTest::newRow("plain") << QStringList{"http://127.0.0.1/a.bin"} << true << "http://127.0.0.1/a.bin" << ""
                               << qint64(0) << false << false;
        // The URL stands between the flags, so its place among them must not matter.
        QTest::newRow("every flag") << QStringList{"--dir", "out", "https://h/x", "--connections", "8", "--verbose"}
                                    << true << "https://h/x" << "out" << qint64(8) << true << false;
        QTest::newRow("quiet, short") << QStringList{"-q", "http://h/x"} << true << "http://h/x" << "" << qint64(0)
                                      << false << true;
        // Characters that are not allowed in a URL are percent-encoded, not refused: the space
        // becomes %20 and the pipe %7C.
        QTest::newRow("a space and a pipe") << QStringList{"http://h/my file|1.bin"} << true
                                            << "http://h/my%20file%7C1.bin" << "" << qint64(0) << false << false;
        // 8 is accepted in a row above, 129 is beyond the limit and must be an error, not quietly
        // reduced.
        QTest::newRow("too many connections") << QStringList{"http://h/x", "--connections", "129"} << false << ""
                                              << "" << qint64(0) << false << false;
        // A flag at the very end has nothing after it to read, and this must be refused instead of
        // giving an empty folder.
        QTest::newRow("--dir without a value") << QStringList{"http://h/x", "--dir"} << false << "" << "" << qint64(0)
                                               << false << false;
        QTest::newRow("file URL") << QStringList{"file:///etc/passwd"} << false << "" << "" << qint64(0) << false << false;
        // One more than the 20 that activeDownloads accepts.
        QTest::newRow("-j over its range") << QStringList{"http://h/x", "-j", "21"} << false << "" << "" << qint64(0)
                                           << false << false;
        QTest::newRow("-j not a number") << QStringList{"http://h/x", "-j", "many"} << false << "" << "" << qint64(0)
                                         << false << false;
    }
    // Downloads at once: 5 unless -j says otherwise.
    void activeDownloads()
    {
        QCOMPARE(parseCliArguments({"http://h/x"}).options.activeDownloads, 5);
        QCOMPARE(parseCliArguments({"-j", "1", "http://h/x"}).options.activeDownloads, 1);
        // The long name sets the same field as -j. With 1 above and 20 here, both values at the
        // ends of what these tests accept are covered.
        QCOMPARE(parseCliArguments({"http://h/x", "--max-concurrent-downloads", "20"}).options.activeDownloads, 20);
    }
    void parsesTheCommandLine()
    {
        QFETCH(QStringList, arguments);
        QFETCH(bool, ok);
        const CliParse parse = parseCliArguments(arguments);
        QCOMPARE(parse.ok, ok);
        // Refused rows fill the remaining columns with empty values only because a row needs them
        // all; the options are not compared after a failure.
        if (!ok)
            return;
        QFETCH(QString, firstUrl);
        QFETCH(QString, folder);
        QFETCH(qint64, connections);
        QFETCH(bool, verbose);
        QFETCH(bool, quiet);
        // value(0) gives an empty URL when the list is empty, so a missing URL shows up as a
        // failed comparison and not as an access out of range.
        QCOMPARE(parse.options.urls.value(0).toString(QUrl::FullyEncoded), firstUrl);
        QCOMPARE(parse.options.folder, folder);
        QCOMPARE(parse.options.connections, connections);
        QCOMPARE(parse.options.verbose, verbose);
        QCOMPARE(parse.options.quiet, quiet);
    }

    // --limit-rate and --proxy reach the options; without --proxy the proxy variables decide.
    void readsRateAndProxy_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<qint64>("limitRate");
        QTest::addColumn<QString>("proxy");  // empty: none given
        // Without the flags the limit is 0 and the proxy has no value at all.
        QTest::newRow("neither") << QStringList{"http://h/x"} << true << qint64(0) << "";
        // The k counts 1024 bytes: 200 * 1024 = 204800. The progress line, in contrast, uses
        // decimal units.
        QTest::newRow("both") << QStringList{"http://h/x", "--limit-rate", "200k", "--proxy", "socks5h://127.0.0.1:1080"}
                              << true << qint64(204800) << "socks5h://127.0.0.1:1080";
        QTest::newRow("rate not a number") << QStringList{"http://h/x", "--limit-rate", "fast"} << false << qint64(0) << "";
        QTest::newRow("--proxy without a value") << QStringList{"http://h/x", "--proxy"} << false << qint64(0) << "";
    }
    void readsRateAndProxy()
    {
        QFETCH(QStringList, arguments);
        QFETCH(bool, ok);
        QFETCH(qint64, limitRate);
        QFETCH(QString, proxy);
        const CliParse parse = parseCliArguments(arguments);
        QCOMPARE(parse.ok, ok);
        if (!ok)
            return;
        QCOMPARE(parse.options.limitRate, limitRate);
        // Compared apart from the text, because value_or below would make an empty proxy look the
        // same as none.
        QCOMPARE(parse.options.proxy.has_value(), !proxy.isEmpty());
        QCOMPARE(parse.options.proxy.value_or(QString()), proxy);
    }

    // --checksum ALG=HEX (or --checksum=ALG=HEX): the sum of the one URL's file, or why it is none.
    void readsTheChecksum_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("checksum");  // the text form read; empty: none
        QTest::addColumn<QString>("error");     // empty: accepted
        // 16 digits repeated four times make 64, the length of a SHA-256 sum. The other rows cut
        // it down or use it as a sum of the wrong length.
        const QString hex = QStringLiteral("0123456789abcdef").repeated(4);
        QTest::newRow("none") << QStringList{"http://h/x"} << "" << "";
        // The digits are accepted in upper case and come back from text() in lower case.
        QTest::newRow("sha-256=, upper case hex") << QStringList{"http://h/x", "--checksum", "sha-256=" + hex.toUpper()}
                                                 << "sha-256=" + hex << "";
        // The argument holds two equals signs. Only the first separates the flag from its value;
        // the second belongs to the value.
        QTest::newRow("--checksum=sha-256=") << QStringList{"--checksum=sha-256=" + hex, "http://h/x"} << "sha-256=" + hex << "";
        QTest::newRow("md5=") << QStringList{"http://h/x", "--checksum", "md5=" + hex.left(32)} << "md5=" + hex.left(32) << "";
        QTest::newRow("sha-512 too short") << QStringList{"http://h/x", "--checksum", "sha-512=" + hex} << ""
                                           << "--checksum: SHA-512 checksums have 128 hex digits, not 64";
        // "xyz" is also too short for SHA-1, but the message about the digits is the one expected.
        QTest::newRow("not hex") << QStringList{"http://h/x", "--checksum", "sha-1=xyz"} << ""
                                 << "--checksum: The checksum may hold only hex digits (0-9, a-f)";
        // An equals sign with nothing behind it counts as a value that was given but is empty, and
        // has its own message.
        QTest::newRow("empty value") << QStringList{"http://h/x", "--checksum="} << "" << "--checksum: no checksum given";
        // The sum is well formed, so the refusal depends only on the number of URLs, which the
        // message repeats.
        QTest::newRow("two URLs") << QStringList{"http://h/x", "http://h/y", "--checksum", "sha-256=" + hex} << ""
                                  << "--checksum is the sum of one file, but 2 URLs were given";
    }
    void readsTheChecksum()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, checksum);
        QFETCH(QString, error);
        const CliParse parse = parseCliArguments(arguments);
        // The message is compared before ok, so that a failing row shows the parser's own words.
        QCOMPARE(parse.error, error);
        // The two must agree: a refusal comes with a text, and success leaves the text empty.
        QCOMPARE(parse.ok, error.isEmpty());
        if (!parse.ok)
            return;
        QCOMPARE(parse.options.checksum ? parse.options.checksum->text() : QString(), checksum);
    }

    void aRejectedUrlIsNamed()
    {
        const CliParse parse = parseCliArguments({"ftp://h/x"});
        QVERIFY(!parse.ok);
        QCOMPARE(parse.error, QString("not an http or https URL: ftp://h/x"));
        // Named without the credentials it carries.
        QCOMPARE(parseCliArguments({"ftp://user:pw@h/x"}).error, QString("not an http or https URL: ftp://h/x"));
    }

    void progressLines_data()
    {
        QTest::addColumn<qint64>("downloaded");
        QTest::addColumn<qint64>("total");
        QTest::addColumn<double>("speed");
        QTest::addColumn<qint64>("secondsLeft");  // the record's
        QTest::addColumn<int>("connections");
        QTest::addColumn<QString>("line");
        // The views' units: decimal, labelled as computed.
        const qint64 mb = 1000 * 1000;
        QTest::newRow("known size") << 25 * mb << 100 * mb << 5.0 * mb << qint64(15) << 8
                                    << "a.iso  25 MB / 100 MB  25%  5.0 MB/s  0:15 left  8 connections";
        // The line shows the record's time, never one of its own from the speed.
        QTest::newRow("the record's time left") << 25 * mb << 100 * mb << 5.0 * mb << qint64(42) << 8
                                                << "a.iso  25 MB / 100 MB  25%  5.0 MB/s  0:42 left  8 connections";
        // A total of -1 means unknown. The total, the percentage and the time left are then all
        // dropped, even though there is a speed. One connection is written in the singular.
        QTest::newRow("unknown size") << 3 * mb << qint64(-1) << 1.0 * mb << qint64(-1) << 1
                                      << "a.iso  3 MB  1.0 MB/s  1 connection";
        // At speed 0 without a stall the time left is omitted, not shown as a dash.
        QTest::newRow("no speed yet") << qint64(0) << 10 * mb << 0.0 << qint64(-1) << 4
                                      << "a.iso  Zero KB / 10 MB  0%  0 B/s  4 connections";
        // 10000 seconds are 2 * 3600 + 46 * 60 + 40, hence 2:46:40. The total of 10000 MB moves up
        // to 10 GB.
        QTest::newRow("hours left") << qint64(0) << 10000 * mb << 1.0 * mb << qint64(10000) << 2
                                    << "a.iso  Zero KB / 10 GB  0%  1.0 MB/s  2:46:40 left  2 connections";
        // 25 * 1048576 is 26214400 bytes, shown as 26.2 MB. The percentage comes from the byte
        // counts and stays at 25.
        QTest::newRow("binary mebibytes are not megabytes") << 25 * 1048576LL << 100 * 1048576LL << 5.0 * 1048576
                                                            << qint64(15) << 8
                                                            << "a.iso  26.2 MB / 104.9 MB  25%  5.2 MB/s  0:15 left  8 connections";
        // With 0 connections that part disappears, so the line ends with the speed.
        QTest::newRow("paused: no connections") << 512LL << 1024LL << 0.0 << qint64(-1) << 0
                                                << "a.iso  512 bytes / 1 KB  50%  0 B/s";
        // 2048 of 1024 bytes would be 200%, but the percentage stops at 100. With 0 seconds left
        // no time is shown.
        QTest::newRow("more than announced") << 2048LL << 1024LL << 10.0 << qint64(0) << 1
                                             << "a.iso  2 KB / 1 KB  100%  10 B/s  1 connection";
        // The size is known and data is coming in, but the record has no time, so a dash takes its
        // place.
        QTest::newRow("a rate but no time yet") << 25 * mb << 100 * mb << 5.0 * mb << qint64(-1) << 4
                                                << "a.iso  25 MB / 100 MB  25%  5.0 MB/s  \u2014 left  4 connections";
        // A rate that dwindled towards nothing in a stall once showed "0:00 left".
        QTest::newRow("rate dwindled to almost nothing") << 25 * mb << 100 * mb << 1e-300
                                                         << std::numeric_limits<qint64>::max() << 4
                                                         << "a.iso  25 MB / 100 MB  25%  0 B/s  \u2014 left  4 connections";
        // The time fits the rate exactly, 75000000 / 0.4 = 187500000 seconds, yet a dash is
        // expected, because the rate itself is shown as 0 B/s.
        QTest::newRow("under a byte a second") << 25 * mb << 100 * mb << 0.4 << qint64(187500000) << 4
                                               << "a.iso  25 MB / 100 MB  25%  0 B/s  \u2014 left  4 connections";
    }
    void progressLines()
    {
        QFETCH(qint64, downloaded);
        QFETCH(qint64, total);
        QFETCH(double, speed);
        QFETCH(qint64, secondsLeft);
        QFETCH(int, connections);
        QFETCH(QString, line);
        // The seventh member, the stall flag, is left out here and is only set in the test below.
        QCOMPARE(progressLine({"a.iso", downloaded, total, speed, secondsLeft, connections}), line);
    }

    // While nothing comes in, the time left is "—" whatever the record still says.
    void aStalledDownloadTellsNoTimeLeft()
    {
        const qint64 mb = 1000 * 1000;
        // The same numbers as the "known size" row; the flag alone turns 0:15 into a dash.
        QCOMPARE(progressLine({"a.iso", 25 * mb, 100 * mb, 5.0 * mb, 15, 8, true}),
                 QString::fromUtf8("a.iso  25 MB / 100 MB  25%  5.0 MB/s  \u2014 left  8 connections"));
        // Without the stall flag, a speed of 0 and a time of -1 leave the time out, as in "no
        // speed yet"; with it the dash appears.
        QCOMPARE(progressLine({"a.iso", 25 * mb, 100 * mb, 0.0, -1, 8, true}),
                 QString::fromUtf8("a.iso  25 MB / 100 MB  25%  0 B/s  \u2014 left  8 connections"));
    }

    void summaryLines()
    {
        // 100000000 bytes in 31.2 seconds are about 3.2 MB/s. The rate uses the fraction of a
        // second that the clock text 0:31 drops.
        QCOMPARE(completedLine("a.iso", 100 * 1000 * 1000, 31.2), QString("a.iso  100 MB in 0:31 (3.2 MB/s)"));
        // Continued from an earlier run: the rate of what this run fetched, in its own time.
        QCOMPARE(completedLine("a.iso", 100 * 1000 * 1000, 10.0, 32 * 1000 * 1000), QString("a.iso  100 MB in 0:10 (3.2 MB/s)"));
        QCOMPARE(failedLine("a.iso", "HTTP error 404"), QString("a.iso  failed: HTTP error 404"));
        // 1536000 bytes are 1.536 MB, shown with one decimal.
        QCOMPARE(interruptedLine("a.iso", 1536000), QString("a.iso  interrupted at 1.5 MB"));
        // A negative time is shown as zero, without a minus sign.
        QCOMPARE(clockDuration(-3), QString("0:00"));
        // 59 * 60 + 59 is the last value without an hours part; one second more, below, adds it
        // and pads the minutes to two digits.
        QCOMPARE(clockDuration(3599), QString("59:59"));
        QCOMPARE(clockDuration(3600), QString("1:00:00"));
    }
};

KESTRIFY_TEST_GUILESS_MAIN(CliUnitsTest)
#include "tst_cli_units.moc"
