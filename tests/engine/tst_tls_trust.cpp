// TLS: a certificate the system does not trust fails with curl's reason and the host; a CA
// named by SSL_CERT_FILE, CURL_CA_BUNDLE or SSL_CERT_DIR is trusted as curl's tool trusts it.
// The test makes its CA and certificates with openssl and serves the test server's route over
// TLS (TestTlsFront) on a free loopback port.
#include "EngineFixture.h"
#include "TestTlsFront.h"

#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

namespace {
constexpr qint64 kSize = 150000;

// Runs in `folder`, so the arguments can name files relative to it. A program that does not start,
// runs past 60 seconds, crashes or exits with a code other than 0 gives false, which the callers
// turn into a failed setup.
bool openssl(const QStringList &arguments, const QString &folder)
{
    QProcess process;
    process.setWorkingDirectory(folder);
    process.start("openssl", arguments);
    return process.waitForFinished(60000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// A key and certificate `name`.pem / `name`.key for `altNames`, signed by the CA or by itself.
bool makeCertificate(const QString &folder, const QString &name, const QString &altNames, bool selfSigned)
{
    // Hosts are matched against subjectAltName, so `altNames` decides which URLs the certificate
    // fits; the CN only repeats `name`.
    QStringList arguments{"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "30", "-subj", "/CN=" + name,
                          "-keyout", name + ".key", "-out", name + ".pem", "-addext", "subjectAltName=" + altNames};
    // On its own, `req -x509` signs with the new key. Naming the CA makes it the issuer instead,
    // so ca.pem and ca.key must already be in `folder`.
    if (!selfSigned)
        arguments << "-CA" << "ca.pem" << "-CAkey" << "ca.key";
    return openssl(arguments, folder);
}

// Holds the trust variables for one row: at most one is set while it lives, and all three are
// unset afterwards, whatever they held before.
struct TrustEnvironment {
    const char *names[3] = {"SSL_CERT_FILE", "SSL_CERT_DIR", "CURL_CA_BUNDLE"};
    TrustEnvironment(const QString &variable, const QString &value)
    {
        // A value inherited from the shell or a CI machine could change which CAs count, and with
        // it the result of the untrusted rows.
        for (const char *name : names)
            qunsetenv(name);
        if (!variable.isEmpty())
            qputenv(variable.toLatin1().constData(), value.toLocal8Bit());
    }
    ~TrustEnvironment()
    {
        for (const char *name : names)
            qunsetenv(name);
    }
};
}  // namespace

// The certificates are made once in m_dir, and each row of trust() picks a pair by name and a
// variable to set.
class TlsTrustTest : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;
    QByteArray m_body;

private slots:
    void initTestCase()
    {
        // A skip here skips the rows as well, since they cannot run without the certificates.
        if (QStandardPaths::findExecutable("openssl").isEmpty())
            QSKIP("openssl is not installed (scripts/install-deps)");
        const QString folder = m_dir.path();
        // Comes first: the two CA-signed certificates below need its key and certificate.
        QVERIFY(openssl({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "30", "-subj", "/CN=Kestrify Test CA",
                         "-keyout", "ca.key", "-out", "ca.pem"},
                        folder));
        QVERIFY(makeCertificate(folder, "localhost", "DNS:localhost,IP:127.0.0.1", false));
        // Has the same names as the "localhost" certificate, so only its missing issuer can make
        // it fail.
        QVERIFY(makeCertificate(folder, "self", "DNS:localhost,IP:127.0.0.1", true));
        // Signed by the CA but for another name, so with the CA trusted only the host check is
        // left to fail.
        QVERIFY(makeCertificate(folder, "elsewhere", "DNS:example.org", false));
        // A hashed folder holding the CA alone, for SSL_CERT_DIR.
        QDir(folder).mkpath("cadir");
        QVERIFY(QFile::copy(folder + "/ca.pem", folder + "/cadir/ca.pem"));
        // OpenSSL looks up a CA in a folder by a file name made from the subject's hash; rehash
        // adds that link, and ca.pem under its plain name would not be found.
        QVERIFY(openssl({"rehash", "cadir"}, folder));
        m_body = testBytes(kSize, 81);
    }
    void init() { resetDownloads(); }

    void trust_data()
    {
        QTest::addColumn<QString>("certificate");
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("variable");
        QTest::addColumn<QString>("trusted");  // relative to the test's folder
        QTest::addColumn<QString>("message");  // empty: completes byte-identical
        QTest::newRow("self-signed")
            << "self" << "localhost" << "" << ""
            << "The server's certificate is not trusted: self-signed certificate (localhost)";
        QTest::newRow("private CA, not trusted")
            << "localhost" << "localhost" << "" << ""
            << "The server's certificate is not trusted: unable to get local issuer certificate (localhost)";
        QTest::newRow("SSL_CERT_FILE names the CA") << "localhost" << "localhost" << "SSL_CERT_FILE" << "ca.pem" << "";
        // Connects by address, so this row also needs the certificate's IP entry, where the others
        // match the DNS one.
        QTest::newRow("CURL_CA_BUNDLE names the CA") << "localhost" << "127.0.0.1" << "CURL_CA_BUNDLE" << "ca.pem" << "";
        QTest::newRow("SSL_CERT_DIR holds the CA") << "localhost" << "localhost" << "SSL_CERT_DIR" << "cadir" << "";
        QTest::newRow("trusted CA, another host")
            << "elsewhere" << "localhost" << "SSL_CERT_FILE" << "ca.pem"
            << "The server's certificate is not trusted: no alternative certificate subject name matches target host name "
               "'localhost' (localhost)";
        QTest::newRow("the CA does not make a self-signed one trusted")
            << "self" << "localhost" << "SSL_CERT_FILE" << "ca.pem"
            << "The server's certificate is not trusted: self-signed certificate (localhost)";
    }
    void trust()
    {
        QFETCH(QString, certificate);
        QFETCH(QString, host);
        QFETCH(QString, variable);
        QFETCH(QString, trusted);
        QFETCH(QString, message);
        TestHttpServer server;
        TestRoute route;
        route.body = m_body;
        server.setRoute("/file.bin", route);
        TestTlsFront front(server.port(), m_dir.filePath(certificate + ".pem"), m_dir.filePath(certificate + ".key"));
        QVERIFY(front.isListening());
        // Declared before the manager, so the variable is set before the manager exists and stays
        // set until it is destroyed. With an empty `variable` the path is ignored.
        TrustEnvironment environment(variable, m_dir.filePath(trusted));
        TestManager manager;
        Download *download = addAndWait(manager, QUrl(QString("https://%1:%2/file.bin").arg(host).arg(front.port())));
        QVERIFY(download);
        // Waits for either outcome: a refused certificate ends the download too, and the status is
        // checked below.
        QVERIFY(waitUntilFinished(download));
        if (message.isEmpty()) {
            QVERIFY2(download->status() == DownloadStatus::completed, qPrintable(download->errorMessageText()));
            QCOMPARE(sha256OfFile(download->destinationPath()), sha256OfBytes(m_body));
        } else {
            QCOMPARE(download->status(), DownloadStatus::failed);
            QCOMPARE(download->errorMessageText(), message);
        }
    }
};

KESTRIFY_TEST_GUILESS_MAIN(TlsTrustTest)
#include "tst_tls_trust.moc"
