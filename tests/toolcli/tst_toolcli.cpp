// The companion tools' shared command line: the option scanner item by
// item, and what each real program answers to --version and to a wrong
// option.

#include "ToolCommandLine.h"

#include <QFileInfo>
#include <QProcess>
#include <QtTest>

class TestToolCli : public QObject {
    Q_OBJECT

private slots:
    void scanner_data();
    void scanner();
    void programs_data();
    void programs();
};

void TestToolCli::scanner_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QStringList>("items");  // "O name=value", "O name", "A operand", "E error"

    QTest::newRow("value as the next argument") << QStringList{"--rate", "50", "in.dat"}
                                                << QStringList{"O --rate=50", "A in.dat"};
    QTest::newRow("value after =") << QStringList{"--rate=50"} << QStringList{"O --rate=50"};
    QTest::newRow("empty value after =") << QStringList{"--rate="} << QStringList{"O --rate="};
    QTest::newRow("value with =") << QStringList{"--log=a=b.log"} << QStringList{"O --log=a=b.log"};
    QTest::newRow("value that looks like an option") << QStringList{"--log", "--x"} << QStringList{"O --log=--x"};
    QTest::newRow("short option with its value") << QStringList{"-o", "out.edf"} << QStringList{"O -o=out.edf"};
    QTest::newRow("flag") << QStringList{"--force", "a"} << QStringList{"O --force", "A a"};
    QTest::newRow("-- ends the options") << QStringList{"--force", "--", "--rate", "-x", "-"}
                                         << QStringList{"O --force", "A --rate", "A -x", "A -"};
    QTest::newRow("a lone - is an operand") << QStringList{"-"} << QStringList{"A -"};
    QTest::newRow("a second -- is an operand") << QStringList{"--", "--"} << QStringList{"A --"};
    QTest::newRow("unknown option") << QStringList{"--frob", "a"} << QStringList{"E unknown option: --frob", "A a"};
    QTest::newRow("unknown with a value") << QStringList{"--frob=1"} << QStringList{"E unknown option: --frob=1"};
    QTest::newRow("value missing at the end") << QStringList{"a", "--rate"}
                                              << QStringList{"A a", "E --rate needs a value"};
    QTest::newRow("flag given a value") << QStringList{"--force=yes"} << QStringList{"E --force takes no value"};
    QTest::newRow("a prefix is no match") << QStringList{"--forc"} << QStringList{"E unknown option: --forc"};
}

void TestToolCli::scanner()
{
    QFETCH(QStringList, args);
    QFETCH(QStringList, items);
    std::vector<std::string> raw;
    for (const QString& a : args)
        raw.push_back(a.toStdString());
    toolcli::OptionScanner scan(raw, {{"--rate", true}, {"--log", true}, {"-o", true}, {"--force"}});
    QStringList got;
    toolcli::Scanned item;
    while (scan.Next(item)) {
        switch (item.kind) {
        case toolcli::Scanned::Option:
            got << QStringLiteral("O %1").arg(QString::fromStdString(item.name))
                       + (item.name == "--force" ? QString() : QLatin1Char('=') + QString::fromStdString(item.value));
            break;
        case toolcli::Scanned::Operand:
            got << QStringLiteral("A %1").arg(QString::fromStdString(item.value));
            break;
        case toolcli::Scanned::Error:
            got << QStringLiteral("E %1").arg(QString::fromStdString(item.error));
            break;
        }
    }
    QCOMPARE(got, items);
}

void TestToolCli::programs_data()
{
    QTest::addColumn<QString>("program");
    for (const QString& path : QStringLiteral(TQ_TOOLS).split(u'|', Qt::SkipEmptyParts))
        QTest::newRow(qPrintable(QFileInfo(path).fileName())) << path;
}

// Every tool: "NAME VERSION" for --version; for a wrong option one line
// naming it, then the one hint, exit status 2.
void TestToolCli::programs()
{
    QFETCH(QString, program);
    const QString name = QFileInfo(program).fileName();
    QProcess p;
    p.start(program, {"--version"});
    QVERIFY(p.waitForFinished(30000));
    QCOMPARE(p.exitCode(), 0);
    QCOMPARE(QString::fromUtf8(p.readAllStandardOutput()), name + QLatin1Char(' ') + toolcli::Version() + '\n');

    p.start(program, {"--no-such-option"});
    QVERIFY(p.waitForFinished(30000));
    QCOMPARE(p.exitCode(), 2);
    QVERIFY(p.readAllStandardOutput().isEmpty());
    QCOMPARE(QString::fromUtf8(p.readAllStandardError()),
             name + QStringLiteral(": unknown option: --no-such-option\nTry '") + name + QStringLiteral(" --help'.\n"));
}

QTEST_GUILESS_MAIN(TestToolCli)
#include "tst_toolcli.moc"
