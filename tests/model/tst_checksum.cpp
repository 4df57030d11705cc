// Checksums as people type them: each algorithm by name or by the length of its hex, in either
// case, with ':' or '=' after the name; wrong lengths, other characters and unknown names give
// the message shown under the field; the text form reads back to the same sum.
#include "model/Checksum.h"

#include <QTest>

Q_DECLARE_METATYPE(ChecksumAlgorithm)

namespace {
// The digests of "abc".
const QString kMd5 = QStringLiteral("900150983cd24fb0d6963f7d28e17f72");
const QString kSha1 = QStringLiteral("a9993e364706816aba3e25717850c26c9cd0d89d");
const QString kSha256 = QStringLiteral("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
const QString kSha512 = QStringLiteral(
    "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd"
    "454d4423643ce80e2a9ac94fa54ca49f");
}  // namespace

class ChecksumTest : public QObject {
    Q_OBJECT
private slots:
    void accepted_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<ChecksumAlgorithm>("algorithm");
        QTest::addColumn<QString>("hex");
        QTest::newRow("bare MD5") << kMd5 << ChecksumAlgorithm::md5 << kMd5;
        QTest::newRow("bare SHA-1") << kSha1 << ChecksumAlgorithm::sha1 << kSha1;
        QTest::newRow("bare SHA-256") << kSha256 << ChecksumAlgorithm::sha256 << kSha256;
        QTest::newRow("bare SHA-512") << kSha512 << ChecksumAlgorithm::sha512 << kSha512;
        QTest::newRow("bare upper case") << kSha256.toUpper() << ChecksumAlgorithm::sha256 << kSha256;
        QTest::newRow("md5:") << "md5:" + kMd5 << ChecksumAlgorithm::md5 << kMd5;
        QTest::newRow("sha1:") << "sha1:" + kSha1 << ChecksumAlgorithm::sha1 << kSha1;
        QTest::newRow("sha-1=") << "sha-1=" + kSha1 << ChecksumAlgorithm::sha1 << kSha1;
        QTest::newRow("sha256:") << "sha256:" + kSha256 << ChecksumAlgorithm::sha256 << kSha256;
        QTest::newRow("sha-256: upper hex") << "sha-256:" + kSha256.toUpper() << ChecksumAlgorithm::sha256 << kSha256;
        QTest::newRow("SHA256: upper name") << "SHA256:" + kSha256 << ChecksumAlgorithm::sha256 << kSha256;
        QTest::newRow("sha-256= as on the command line") << "sha-256=" + kSha256 << ChecksumAlgorithm::sha256 << kSha256;
        QTest::newRow("SHA-512= upper case") << "SHA-512=" + kSha512.toUpper() << ChecksumAlgorithm::sha512 << kSha512;
        QTest::newRow("sha512:") << "sha512:" + kSha512 << ChecksumAlgorithm::sha512 << kSha512;
        QTest::newRow("pasted with spaces around") << "  sha256: " + kSha256 + "\n" << ChecksumAlgorithm::sha256 << kSha256;
    }
    void accepted()
    {
        QFETCH(QString, text);
        QFETCH(ChecksumAlgorithm, algorithm);
        QFETCH(QString, hex);
        const ChecksumParse parsed = parseChecksum(text);
        QVERIFY2(parsed.error.isEmpty(), qPrintable(parsed.error));
        QVERIFY(parsed.checksum);
        QCOMPARE(parsed.checksum->algorithm, algorithm);
        QCOMPARE(parsed.checksum->hex(), hex);
        QCOMPARE(parsed.checksum->digest.size(), digestSize(algorithm));
        // The stored form reads back to the same sum.
        const ChecksumParse again = parseChecksum(parsed.checksum->text());
        QVERIFY(again.checksum);
        QCOMPARE(*again.checksum, *parsed.checksum);
    }

    void refused_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("error");
        QTest::newRow("bare, one digit short")
            << kSha256.left(63) << "63 hex digits fit no checksum (MD5 has 32, SHA-1 40, SHA-256 64, SHA-512 128)";
        QTest::newRow("bare, one digit long")
            << kMd5 + "0" << "33 hex digits fit no checksum (MD5 has 32, SHA-1 40, SHA-256 64, SHA-512 128)";
        QTest::newRow("named, length of another algorithm")
            << "sha256:" + kSha1 << "SHA-256 checksums have 64 hex digits, not 40";
        QTest::newRow("sha-512= too short") << "sha-512=" + kSha256 << "SHA-512 checksums have 128 hex digits, not 64";
        QTest::newRow("md5 too long") << "MD5:" + kSha1 << "MD5 checksums have 32 hex digits, not 40";
        QTest::newRow("not hex") << QString(kSha256).replace(0, 1, u'g') << "The checksum may hold only hex digits (0-9, a-f)";
        QTest::newRow("words") << "not a checksum" << "The checksum may hold only hex digits (0-9, a-f)";
        QTest::newRow("space inside") << kSha256.left(32) + " " + kSha256.mid(32)
                                      << "The checksum may hold only hex digits (0-9, a-f)";
        QTest::newRow("unknown algorithm") << "crc32:cbf43926" << "Unknown checksum algorithm \"crc32\" (MD5, SHA-1, SHA-256 or SHA-512)";
        QTest::newRow("sha3 is not offered") << "sha3-256=" + kSha256
                                             << "Unknown checksum algorithm \"sha3-256\" (MD5, SHA-1, SHA-256 or SHA-512)";
        QTest::newRow("name only") << "sha256:" << "The checksum has no hex digits after the algorithm";
        QTest::newRow("base64, as a server header holds it")
            << "sha-256=:ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0=:" << "The checksum may hold only hex digits (0-9, a-f)";
    }
    void refused()
    {
        QFETCH(QString, text);
        QFETCH(QString, error);
        const ChecksumParse parsed = parseChecksum(text);
        QVERIFY(!parsed.checksum);
        QCOMPARE(parsed.error, error);
    }

    // An empty field asks for no verification and is no error.
    void empty_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("empty") << "";
        QTest::newRow("only spaces") << "   ";
    }
    void empty()
    {
        QFETCH(QString, text);
        const ChecksumParse parsed = parseChecksum(text);
        QVERIFY(!parsed.checksum);
        QVERIFY(parsed.error.isEmpty());
    }

    void names()
    {
        QCOMPARE((Checksum{ChecksumAlgorithm::sha256, QByteArray(32, '\0')}.algorithmName()), QStringLiteral("SHA-256"));
        QCOMPARE((Checksum{ChecksumAlgorithm::sha1, QByteArray(20, '\x01')}.text()),
                 QStringLiteral("sha-1=") + QStringLiteral("01").repeated(20));
    }
};

QTEST_APPLESS_MAIN(ChecksumTest)
#include "tst_checksum.moc"
