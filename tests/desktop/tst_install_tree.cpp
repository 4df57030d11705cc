// `cmake --install` into a fresh prefix: the programs, a desktop entry that
// desktop-file-validate accepts and whose Exec and Icon point at what was installed,
// the hicolor icons, and the browser extension's files.
#include "TestEnvironment.h"

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QFile>
#include <QHash>
#include <QTemporaryDir>
#include <QtTest>

// Installs the build tree once into a temporary prefix, then checks the result from several sides.
// initTestCase fills the prefix that m_prefix owns, and the test functions after it only read that
// tree through installed(), so they depend on that step but not on each other. Qt Test calls the
// two _data functions first to build the rows that the functions of the same name go through. The
// tools cmake and desktop-file-validate have to be startable by name.
class TestInstallTree : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void installedFiles_data();
    void installedFiles();
    void desktopEntryIsValid();
    void pngIconsHaveTheirSizes_data();
    void pngIconsHaveTheirSizes();

private:
    QString installed(const QString &relative) const { return m_prefix.filePath(relative); }
    QTemporaryDir m_prefix;
};

void TestInstallTree::initTestCase()
{
    QVERIFY(m_prefix.isValid());
    QProcess install;
    // Standard error is merged into standard output so that readAll() below can put cmake's own
    // messages into the failure text.
    install.setProcessChannelMode(QProcess::MergedChannels);
    install.start(QStringLiteral("cmake"), {QStringLiteral("--install"), QStringLiteral(KESTRIFY_BUILD_DIR),
                                            QStringLiteral("--prefix"), m_prefix.path()});
    QVERIFY2(install.waitForFinished(120000), "cmake --install did not end");
    QVERIFY2(install.exitStatus() == QProcess::NormalExit && install.exitCode() == 0,
             install.readAll().constData());
}

void TestInstallTree::installedFiles_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("executable");
    QTest::newRow("app") << "bin/kestrify" << true;
    QTest::newRow("command-line tool") << "bin/kestrify-get" << true;
    QTest::newRow("desktop entry") << "share/applications/kestrify.desktop" << false;
    QTest::newRow("scalable icon") << "share/icons/hicolor/scalable/apps/kestrify.svg" << false;
    QTest::newRow("extension manifest") << "share/kestrify/extension/manifest.json" << false;
    QTest::newRow("extension worker") << "share/kestrify/extension/src/background.js" << false;
    QTest::newRow("extension popup") << "share/kestrify/extension/popup/popup.html" << false;
    QTest::newRow("extension icon") << "share/kestrify/extension/icons/icon-128.png" << false;
}

void TestInstallTree::installedFiles()
{
    QFETCH(QString, path);
    QFETCH(bool, executable);
    const QFileInfo file(installed(path));
    QVERIFY2(file.isFile(), qPrintable(file.filePath()));
    QVERIFY(file.size() > 0);
    // Compared both ways: a program without its execute bit fails, and so does a data file that
    // has one.
    QCOMPARE(file.isExecutable(), executable);
}

void TestInstallTree::desktopEntryIsValid()
{
    const QString entry = installed(QStringLiteral("share/applications/kestrify.desktop"));
    QProcess validate;
    validate.setProcessChannelMode(QProcess::MergedChannels);
    validate.start(QStringLiteral("desktop-file-validate"), {entry});
    // Checked apart from the exit code so that a missing validator shows up as a start error and
    // not as a faulty entry.
    QVERIFY2(validate.waitForStarted(10000), qPrintable(validate.errorString()));
    QVERIFY(validate.waitForFinished(30000));
    const QByteArray report = validate.readAll();
    // Warnings may come with exit code 0, so any printed text fails the test too.
    QVERIFY2(validate.exitCode() == 0 && report.trimmed().isEmpty(), report.constData());

    // Keys as written (the format's lists end in ';', which an INI reader takes for a comment).
    QFile file(entry);
    QVERIFY(file.open(QIODevice::ReadOnly | QIODevice::Text));
    QHash<QString, QString> desktop;
    for (const QString &line : QString::fromUtf8(file.readAll()).split(u'\n')) {
        // Splits at the first '=' only: Exec=kestrify %U gives the key Exec and the value kestrify
        // %U, and a later '=' would stay in the value. Group headers without '=' give -1 and are
        // passed over.
        const qsizetype equals = line.indexOf(u'=');
        if (equals > 0 && !line.startsWith(u'#'))
            desktop.insert(line.left(equals), line.mid(equals + 1));
    }
    QCOMPARE(desktop.value(QStringLiteral("Icon")), QStringLiteral("kestrify"));
    QCOMPARE(desktop.value(QStringLiteral("Categories")), QStringLiteral("Network;FileTransfer;"));
    // Launched with the URLs it is given; the program is the one installed.
    const QStringList exec = desktop.value(QStringLiteral("Exec")).split(u' ');
    // This has to come before exec[0] is used: a missing Exec key splits into one empty string,
    // fails here and ends the function.
    QCOMPARE(exec, (QStringList{"kestrify", "%U"}));
    QVERIFY(QFileInfo(installed(QStringLiteral("bin/") + exec[0])).isExecutable());
    // It claims no scheme it does not handle itself.
    QVERIFY(!desktop.contains(QStringLiteral("MimeType")));
}

void TestInstallTree::pngIconsHaveTheirSizes_data()
{
    QTest::addColumn<int>("size");
    for (int size : {16, 22, 24, 32, 48, 64, 128, 256, 512})
        QTest::newRow(qPrintable(QString::number(size))) << size;
}

void TestInstallTree::pngIconsHaveTheirSizes()
{
    QFETCH(int, size);
    // arg() replaces both %1 markers, so 48 gives the folder 48x48.
    const QString path = installed(QStringLiteral("share/icons/hicolor/%1x%1/apps/kestrify.png").arg(size));
    const QImage image(path);
    QVERIFY2(!image.isNull(), qPrintable(path));
    QCOMPARE(image.size(), QSize(size, size));
    QVERIFY(image.hasAlphaChannel());
}

KESTRIFY_TEST_GUILESS_MAIN(TestInstallTree)
#include "tst_install_tree.moc"
