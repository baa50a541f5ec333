// The simulator's command line.

#include "SimOptions.h"

#include <QtTest>

using namespace tqsim;

namespace {

std::vector<std::string> Args(const QStringList& list)
{
    std::vector<std::string> out;
    for (const QString& s : list)
        out.push_back(s.toStdString());
    return out;
}

// The options that matter, in one line, for table comparison.
QString Summary(const SimOptions& o)
{
    return QStringLiteral("count=%1 seed=%2 record=%3 link=%4 hr=%5 electrodes=%6 fast=%7 mains=%8 help=%9 rate=%10")
        .arg(o.count ? QString::number(*o.count) : QStringLiteral("-"))
        .arg(o.seed ? QString::number(*o.seed) : QStringLiteral("-"))
        .arg(QString::fromStdString(o.record))
        .arg(QString::fromStdString(o.link))
        .arg(o.heartRate)
        .arg(o.electrodes, 2, 16, QLatin1Char('0'))
        .arg(o.fast ? "true" : "false")
        .arg(o.mainsHz)
        .arg(o.help ? "true" : "false")
        .arg(o.rate ? QString::number(*o.rate) : QStringLiteral("-"));
}

}  // namespace

class TestSimOptions : public QObject {
    Q_OBJECT

private slots:
    void parses_data();
    void parses();
    void usageNamesEveryOption();
    void faultOptions_data();
    void faultOptions();
};

void TestSimOptions::parses_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("summary");  // empty when an error is expected
    QTest::addColumn<QString>("error");    // part of the error text

    const QString defaults = "count=- seed=- record= link=/dev/ttyTQSIM0 hr=72 electrodes=1f fast=false mains=50 help=false rate=-";
    QTest::newRow("defaults") << QStringList{} << defaults << "";
    QTest::newRow("all options")
        << QStringList{"--count", "50", "--seed", "7", "--record", "/tmp/r.bin", "--link", "/tmp/ttyX",
                       "--heart-rate", "90.5", "--disconnect", "LA,RA", "--fast", "--mains", "60"}
        << "count=50 seed=7 record=/tmp/r.bin link=/tmp/ttyX hr=90.5 electrodes=13 fast=true mains=60 help=false rate=-" << "";
    QTest::newRow("values after =") << QStringList{"--count=0", "--link=/tmp/a=b"}
                                    << "count=0 seed=- record= link=/tmp/a=b hr=72 electrodes=1f fast=false mains=50 help=false rate=-"
                                    << "";
    QTest::newRow("disconnect all") << QStringList{"--disconnect", "LL,RL,LA,RA,C"}
                                    << "count=- seed=- record= link=/dev/ttyTQSIM0 hr=72 electrodes=00 fast=false mains=50 help=false rate=-"
                                    << "";
    QTest::newRow("disconnect chest") << QStringList{"--disconnect=C"}
                                      << "count=- seed=- record= link=/dev/ttyTQSIM0 hr=72 electrodes=0f fast=false mains=50 help=false rate=-"
                                      << "";
    QTest::newRow("help") << QStringList{"--help"}
                          << "count=- seed=- record= link=/dev/ttyTQSIM0 hr=72 electrodes=1f fast=false mains=50 help=true rate=-" << "";

    QTest::newRow("rate at the line's limit")
        << QStringList{"--rate", "1047", "--count", "10"}
        << "count=10 seed=- record= link=/dev/ttyTQSIM0 hr=72 electrodes=1f fast=false mains=50 help=false rate=1047" << "";
    QTest::newRow("fractional rate after =")
        << QStringList{"--rate=12.5"}
        << "count=- seed=- record= link=/dev/ttyTQSIM0 hr=72 electrodes=1f fast=false mains=50 help=false rate=12.5" << "";
    QTest::newRow("lowest rate") << QStringList{"--rate", "1"}
        << "count=- seed=- record= link=/dev/ttyTQSIM0 hr=72 electrodes=1f fast=false mains=50 help=false rate=1" << "";
    QTest::newRow("highest rate") << QStringList{"--rate", "100000"}
        << "count=- seed=- record= link=/dev/ttyTQSIM0 hr=72 electrodes=1f fast=false mains=50 help=false rate=100000" << "";

    QTest::newRow("unknown electrode") << QStringList{"--disconnect", "LA,XY"} << "" << "'XY'";
    QTest::newRow("empty electrode list") << QStringList{"--disconnect", ""} << "" << "--disconnect";
    QTest::newRow("count not a number") << QStringList{"--count", "ten"} << "" << "--count";
    QTest::newRow("negative count") << QStringList{"--count", "-1"} << "" << "--count";
    QTest::newRow("count missing its value") << QStringList{"--count"} << "" << "needs a value";
    QTest::newRow("heart rate too low") << QStringList{"--heart-rate", "0"} << "" << "--heart-rate";
    QTest::newRow("heart rate too high") << QStringList{"--heart-rate", "300"} << "" << "--heart-rate";
    QTest::newRow("mains 55") << QStringList{"--mains", "55"} << "" << "--mains";
    QTest::newRow("unknown option") << QStringList{"--speed", "3"} << "" << "unknown option: --speed";
    QTest::newRow("stray argument") << QStringList{"ttyS0"} << "" << "unexpected argument: ttyS0";
    QTest::newRow("rate zero") << QStringList{"--rate", "0"} << "" << "--rate needs";
    QTest::newRow("rate below one") << QStringList{"--rate", "0.5"} << "" << "--rate needs";
    QTest::newRow("rate too high") << QStringList{"--rate", "100001"} << "" << "--rate needs";
    QTest::newRow("rate not a number") << QStringList{"--rate", "fast"} << "" << "not 'fast'";
    QTest::newRow("rate missing its value") << QStringList{"--rate"} << "" << "needs a value";
    QTest::newRow("rate with fast") << QStringList{"--fast", "--rate", "300"} << "" << "--fast";
    QTest::newRow("rate with replay") << QStringList{"--replay", "cap.tqlink", "--rate", "300"} << ""
                                      << "--rate has no effect with --replay";
    QTest::newRow("fast with a value") << QStringList{"--fast=1"} << "" << "--fast";
}

void TestSimOptions::parses()
{
    QFETCH(QStringList, args);
    QFETCH(QString, summary);
    QFETCH(QString, error);

    const ParsedOptions parsed = ParseSimOptions(Args(args));
    if (summary.isEmpty()) {
        QVERIFY(!parsed.error.empty());
        QVERIFY2(QString::fromStdString(parsed.error).contains(error), parsed.error.c_str());
    } else {
        QVERIFY2(parsed.error.empty(), parsed.error.c_str());
        QCOMPARE(Summary(parsed.options), summary);
    }
}

void TestSimOptions::usageNamesEveryOption()
{
    const QString usage = QString::fromStdString(SimUsage());
    for (const char* option :
         {"--count N", "--seed S", "--record FILE", "--link PATH", "--heart-rate BPM", "--disconnect LIST", "--fast", "--mains HZ", "--rate PACKETS_PER_SECOND", "--help",
          "--gain-error CH:PCT", "--broken-lead LIST", "--rate-error PCT", "--drop-packets N", "--stray-bytes N",
          "--no-identify", "--pulse-offset N", "--mains-filter-broken"})
        QVERIFY2(usage.contains(QLatin1String(option)), option);
}


void TestSimOptions::faultOptions_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("faults");  // empty when an error is expected
    QTest::addColumn<QString>("error");
    QTest::newRow("none") << QStringList{} << "gain=1,1,1,1,1,1,1,1 broken=00 rate=0 drop=0 stray=0 ident=yes pulse=0 mains=ok" << "";
    QTest::newRow("all") << QStringList{"--gain-error", "I:10,aVL:-5", "--broken-lead=III,aVF", "--rate-error", "-2.5",
                                        "--drop-packets", "8", "--stray-bytes=3", "--no-identify", "--pulse-offset", "-7",
                                        "--mains-filter-broken"}
                         << "gain=1.1,1,1,1,0.95,1,1,1 broken=24 rate=-2.5 drop=8 stray=3 ident=no pulse=-7 mains=broken" << "";
    QTest::newRow("gain without percent") << QStringList{"--gain-error", "I"} << "" << "--gain-error needs CHANNEL:PERCENT";
    QTest::newRow("gain of no channel") << QStringList{"--gain-error", "V6:5"} << "" << "--gain-error needs CHANNEL:PERCENT";
    QTest::newRow("broken chest lead") << QStringList{"--broken-lead", "C1"} << "" << "--broken-lead needs limb leads";
    QTest::newRow("rate error too big") << QStringList{"--rate-error", "60"} << "" << "--rate-error needs percent";
    QTest::newRow("no drop count") << QStringList{"--drop-packets", "0"} << "" << "--drop-packets needs a count";
    QTest::newRow("flag with value") << QStringList{"--no-identify=1"} << "" << "--no-identify takes no value";
    QTest::newRow("not with replay") << QStringList{"--replay", "x.tqc", "--stray-bytes", "2"} << "" << "has no effect with --replay";
}

void TestSimOptions::faultOptions()
{
    QFETCH(QStringList, args);
    QFETCH(QString, faults);
    QFETCH(QString, error);
    const ParsedOptions p = ParseSimOptions(Args(args));
    QVERIFY2(QString::fromStdString(p.error).contains(error), p.error.c_str());
    if (!error.isEmpty())
        return;
    const SimFaults& f = p.options.faults;
    QStringList gains;
    for (double g : f.gain)
        gains << QString::number(g);
    QCOMPARE(QStringLiteral("gain=%1 broken=%2 rate=%3 drop=%4 stray=%5 ident=%6 pulse=%7 mains=%8")
                 .arg(gains.join(u','))
                 .arg(f.brokenLeads, 2, 16, QLatin1Char('0'))
                 .arg(f.rateErrorPercent)
                 .arg(f.dropPerSecond)
                 .arg(f.strayPerSecond)
                 .arg(f.noIdentify ? "no" : "yes")
                 .arg(f.pulseOffset)
                 .arg(f.mainsFilterBroken ? "broken" : "ok"),
             faults);
    QCOMPARE(f.any(), args.size() > 0);
}

QTEST_GUILESS_MAIN(TestSimOptions)
#include "tst_simoptions.moc"
