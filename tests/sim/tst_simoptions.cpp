// The simulator's command line.

#include "SimOptions.h"

#include <QtTest>

using namespace tqsim;

namespace {

// The tests run command lines through ParseSimOptions and compare what comes back with tables of
// expected text. Each table row holds the arguments, the expected result and a part of the
// expected error message. Args turns the row's list into the strings the parser takes, and the
// parsed options are then written out as one line, so a single comparison covers many fields and a
// mismatch shows them side by side. Rows that must fail leave the result column empty and are
// judged by the error text alone. One further test looks for the options in the usage text.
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
    // Each arg() fills the lowest-numbered marker still in the text, so the calls must keep the
    // order of the markers, and a path in a table row must not hold a percent sign followed by a
    // digit. An unset count, seed or rate prints as "-", which keeps it apart from a given 0. The
    // electrodes print as two hex digits.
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

// Qt Test runs the private slots as tests and pairs each with the slot of the same name plus
// _data, which fills its table. A table slot without that exact name would not feed its test.
class TestSimOptions : public QObject {
    Q_OBJECT

private slots:
    void parses_data();
    void parses();
    void usageNamesEveryOption();
    void faultOptions_data();
    void faultOptions();
    void unitOptions_data();
    void unitOptions();
};

void TestSimOptions::parses_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("summary");  // empty when an error is expected
    QTest::addColumn<QString>("error");    // part of the error text

    // The electrodes are a mask of connected ones, one bit each, so 1f means all five. The rows
    // below repeat this line with only the fields changed that their arguments touch, which also
    // proves that an option leaves the others alone.
    const QString defaults = "count=- seed=- record= link=/dev/ttyTQSIM0 hr=72 electrodes=1f fast=false mains=50 help=false rate=-";
    QTest::newRow("defaults") << QStringList{} << defaults << "";
    // Disconnecting LA and RA clears bits 2 and 3: 1f without 0c leaves 13. The other values
    // differ from their defaults, so an option that was accepted but not stored would show.
    QTest::newRow("all options")
        << QStringList{"--count", "50", "--seed", "7", "--record", "/tmp/r.bin", "--link", "/tmp/ttyX",
                       "--heart-rate", "90.5", "--disconnect", "LA,RA", "--fast", "--mains", "60"}
        << "count=50 seed=7 record=/tmp/r.bin link=/tmp/ttyX hr=90.5 electrodes=13 fast=true mains=60 help=false rate=-" << "";
    // The value starts after the first equals sign, and later ones belong to it: --link=/tmp/a=b
    // gives the path /tmp/a=b. A count of 0 is a real value and must not come out as unset.
    QTest::newRow("values after =") << QStringList{"--count=0", "--link=/tmp/a=b"}
                                    << "count=0 seed=- record= link=/tmp/a=b hr=72 electrodes=1f fast=false mains=50 help=false rate=-"
                                    << "";
    // The names are given out of bit order on purpose of coverage: the result depends on which are
    // listed, not on their order.
    QTest::newRow("disconnect all") << QStringList{"--disconnect", "LL,RL,LA,RA,C"}
                                    << "count=- seed=- record= link=/dev/ttyTQSIM0 hr=72 electrodes=00 fast=false mains=50 help=false rate=-"
                                    << "";
    // C is the highest of the five bits, 10 in hex, so 1f becomes 0f.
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
    // 100000 is the largest rate accepted, and 100001 is refused further down. It has six digits,
    // the most that QString::number prints by default before it changes to exponent form.
    QTest::newRow("highest rate") << QStringList{"--rate", "100000"}
        << "count=- seed=- record= link=/dev/ttyTQSIM0 hr=72 electrodes=1f fast=false mains=50 help=false rate=100000" << "";

    // One bad name fails the whole list although LA before it is valid, and the message quotes the
    // name at fault.
    QTest::newRow("unknown electrode") << QStringList{"--disconnect", "LA,XY"} << "" << "'XY'";
    QTest::newRow("empty electrode list") << QStringList{"--disconnect", ""} << "" << "--disconnect";
    QTest::newRow("count not a number") << QStringList{"--count", "ten"} << "" << "--count";
    QTest::newRow("negative count") << QStringList{"--count", "-1"} << "" << "--count";
    // The option is the last argument, so there is nothing to take as its value. This is a
    // different error from a value that cannot be read.
    QTest::newRow("count missing its value") << QStringList{"--count"} << "" << "needs a value";
    QTest::newRow("heart rate too low") << QStringList{"--heart-rate", "0"} << "" << "--heart-rate";
    QTest::newRow("heart rate too high") << QStringList{"--heart-rate", "300"} << "" << "--heart-rate";
    QTest::newRow("mains 55") << QStringList{"--mains", "55"} << "" << "--mains";
    QTest::newRow("unknown option") << QStringList{"--speed", "3"} << "" << "unknown option: --speed";
    QTest::newRow("stray argument") << QStringList{"ttyS0"} << "" << "unexpected argument: ttyS0";
    QTest::newRow("rate zero") << QStringList{"--rate", "0"} << "" << "--rate needs";
    // Together with the accepted rate of 1 above, this pins the lower limit: a fraction such as
    // 12.5 is fine, but not one below 1.
    QTest::newRow("rate below one") << QStringList{"--rate", "0.5"} << "" << "--rate needs";
    QTest::newRow("rate too high") << QStringList{"--rate", "100001"} << "" << "--rate needs";
    QTest::newRow("rate not a number") << QStringList{"--rate", "fast"} << "" << "not 'fast'";
    QTest::newRow("rate missing its value") << QStringList{"--rate"} << "" << "needs a value";
    // Both options are valid alone; the pair is refused. The same holds for --rate with --replay
    // in the next row, where the capture need not exist for the conflict to be reported.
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
    // An empty summary marks a row that must fail. The error is first required to be non-empty,
    // then to hold the expected part, so the rest of the wording can change freely.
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
    // The list is kept by hand, so a new option has to be added here as well. The entries include
    // the name of the value where there is one: "--noise COUNTS" cannot be satisfied by the line
    // for "--noise-per", as a bare "--noise" would be. On failure the message is the missing
    // entry.
    for (const char* option :
         {"--count N", "--seed S", "--record FILE", "--link PATH", "--heart-rate BPM", "--disconnect LIST", "--fast", "--mains HZ", "--rate PACKETS_PER_SECOND", "--help",
          "--gain-error CH:PCT", "--broken-lead LIST", "--rate-error PCT", "--drop-packets N", "--stray-bytes N",
          "--no-identify", "--pulse-offset N", "--mains-filter-broken", "--swap-electrodes A:B", "--clip CH:FRACTION",
          "--flat LIST", "--dead-electrode LIST", "--drop-every N", "--counts-per-mv X", "--offset N", "--noise COUNTS",
          "--noise-per electrode|lead", "--wander MV", "--hrv FRACTION", "--ectopic PER_MIN", "--hum MV", "--burst MS",
          "--status-every S", "--cal-seconds S", "--power-up-stream"})
        QVERIFY2(usage.contains(QLatin1String(option)), option);
}


void TestSimOptions::faultOptions_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("faults");  // empty when an error is expected
    QTest::addColumn<QString>("error");
    // With no fault given, the eight gains are factors of 1 and the masks and rates are zero.
    QTest::newRow("none") << QStringList{} << "gain=1,1,1,1,1,1,1,1 broken=00 rate=0 drop=0 stray=0 ident=yes pulse=0 mains=ok" << "";
    // Percentages become factors: I:10 gives 1.1 in the first place and aVL:-5 gives 0.95 in the
    // fifth. III and aVF are bits 2 and 5 of the broken leads, 04 + 20 = 24 in hex. The separate
    // arguments -2.5 and -7 must be taken as values although they begin with a dash.
    QTest::newRow("all") << QStringList{"--gain-error", "I:10,aVL:-5", "--broken-lead=III,aVF", "--rate-error", "-2.5",
                                        "--drop-packets", "8", "--stray-bytes=3", "--no-identify", "--pulse-offset", "-7",
                                        "--mains-filter-broken"}
                         << "gain=1.1,1,1,1,0.95,1,1,1 broken=24 rate=-2.5 drop=8 stray=3 ident=no pulse=-7 mains=broken" << "";
    QTest::newRow("gain without percent") << QStringList{"--gain-error", "I"} << "" << "--gain-error needs CHANNEL:PERCENT";
    QTest::newRow("gain of no channel") << QStringList{"--gain-error", "V6:5"} << "" << "--gain-error needs CHANNEL:PERCENT";
    // C1 is a channel that other options accept, but it is not a limb lead, so this option refuses
    // it.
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
    // A failing row has no options to compare, so it ends once its error text has been checked.
    if (!error.isEmpty())
        return;
    const SimFaults& f = p.options.faults;
    QStringList gains;
    for (double g : f.gain)
        gains << QString::number(g);
    // The gains are joined in channel order, and the broken leads print as two hex digits.
    // Changing this format means changing the expected text in both succeeding rows of the table.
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
    // In the rows that get this far, arguments are present exactly when faults are set, so any()
    // must be false for the empty command line and true for the full one.
    QCOMPARE(f.any(), args.size() > 0);
}

// The options for healthy units that differ and the faults of the electrodes,
// channels and delivery: what each sets, and a clear error for each bad value.
void TestSimOptions::unitOptions_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("summary");  // empty when an error is expected
    QTest::addColumn<QString>("error");

    // A dash for wander, hrv and hum means the option was not given, which is kept apart from a
    // given 0. Offsets and clip fractions are listed for eight channels in order.
    QTest::newRow("none") << QStringList{}
                          << "cpm=12 offset=0,0,0,0,0,0,0,0 noise=0/electrode wander=- hrv=- ectopic=0 hum=- burst=0 "
                             "status=1 cal=4 powerup=no swap=- clip=0,0,0,0,0,0,0,0 flat=00 dead=00 every=0"
                          << "";
    QTest::newRow("a unit and bench of every kind")
        << QStringList{"--counts-per-mv", "31.5", "--offset", "I:10,C1:-4", "--noise", "2", "--noise-per", "lead",
                       "--wander", "0.4", "--hrv", "0.05", "--ectopic", "6", "--hum", "0.15", "--burst", "16",
                       "--status-every", "5", "--cal-seconds", "8", "--power-up-stream"}
        << "cpm=31.5 offset=10,0,0,0,0,0,-4,0 noise=2/lead wander=0.4 hrv=0.05 ectopic=6 hum=0.15 burst=16 "
           "status=5 cal=8 powerup=yes swap=- clip=0,0,0,0,0,0,0,0 flat=00 dead=00 every=0"
        << "";
    // An offset without a channel name goes to all eight. The zeros for status and hum are
    // accepted values: status=0 replaces the default of 1, and hum=0 replaces the dash.
    QTest::newRow("offset of all, status never, no hum")
        << QStringList{"--offset=-20", "--status-every", "0", "--hum", "0"}
        << "cpm=12 offset=-20,-20,-20,-20,-20,-20,-20,-20 noise=0/electrode wander=- hrv=- ectopic=0 hum=0 burst=0 "
           "status=0 cal=4 powerup=no swap=- clip=0,0,0,0,0,0,0,0 flat=00 dead=00 every=0"
        << "";
    QTest::newRow("faults of electrodes, channels and delivery")
        << QStringList{"--swap-electrodes", "RA:LA", "--clip", "C1:0.33,I:0.5", "--flat", "III,C1", "--dead-electrode",
                       "LA,C", "--drop-every", "500"}
        << "cpm=12 offset=0,0,0,0,0,0,0,0 noise=0/electrode wander=- hrv=- ectopic=0 hum=- burst=0 "
           "status=1 cal=4 powerup=no swap=0:1 clip=0.5,0,0,0,0,0,0.33,0 flat=44 dead=0a every=500"
        << "";

    QTest::newRow("gain zero") << QStringList{"--counts-per-mv", "0"} << "" << "--counts-per-mv needs counts per mV";
    QTest::newRow("gain not a number") << QStringList{"--counts-per-mv", "high"} << "" << "not 'high'";
    QTest::newRow("offset beyond the byte") << QStringList{"--offset", "150"} << "" << "--offset needs counts";
    QTest::newRow("offset of no channel") << QStringList{"--offset", "V2:5"} << "" << "'V2:5'";
    QTest::newRow("negative noise") << QStringList{"--noise", "-1"} << "" << "--noise needs counts";
    QTest::newRow("noise per what") << QStringList{"--noise-per", "channel"} << "" << "--noise-per needs electrode or lead";
    // The value is a fraction: 0.05 is accepted above, while 5, meant as percent, is out of range.
    QTest::newRow("variability as a percentage") << QStringList{"--hrv", "5"} << "" << "--hrv needs";
    QTest::newRow("ectopic too many") << QStringList{"--ectopic", "30"} << "" << "--ectopic needs";
    QTest::newRow("hum negative") << QStringList{"--hum", "-0.1"} << "" << "--hum needs mV";
    // Zero is allowed and is the default, but values between 0 and the lower limit are refused.
    // The status interval has the same kind of gap: 0 passes above and 0.01 fails below.
    QTest::newRow("burst below a millisecond") << QStringList{"--burst", "0.5"} << "" << "--burst needs 0 or ms";
    QTest::newRow("burst with fast") << QStringList{"--burst", "16", "--fast"} << "" << "--burst cannot be combined";
    QTest::newRow("status too often") << QStringList{"--status-every", "0.01"} << "" << "--status-every needs 0 or";
    QTest::newRow("no rectangle") << QStringList{"--cal-seconds", "0"} << "" << "--cal-seconds needs";
    QTest::newRow("power-up with a value") << QStringList{"--power-up-stream=1"} << "" << "--power-up-stream";
    // Three different mistakes share one message: the same electrode twice, one that is not on a
    // limb, and a missing partner.
    QTest::newRow("swap with itself") << QStringList{"--swap-electrodes", "LA:LA"} << "" << "two different limb electrodes";
    QTest::newRow("swap with the chest") << QStringList{"--swap-electrodes", "LA:C"} << "" << "two different limb electrodes";
    QTest::newRow("swap of one") << QStringList{"--swap-electrodes", "LA"} << "" << "two different limb electrodes";
    // Resp is a channel but cannot be clipped. The fraction must also stay below 1, as the next
    // row shows, while 0.5 is accepted above.
    QTest::newRow("clip of Resp") << QStringList{"--clip", "Resp:0.5"} << "" << "--clip needs CHANNEL:FRACTION";
    QTest::newRow("clip at all of it") << QStringList{"--clip", "C1:1"} << "" << "--clip needs CHANNEL:FRACTION";
    QTest::newRow("flat of no channel") << QStringList{"--flat", "V1"} << "" << "--flat needs ECG channels";
    // RL can be disconnected but not dead, so the two options do not take the same set of names.
    QTest::newRow("dead right leg") << QStringList{"--dead-electrode", "RL"} << "" << "--dead-electrode needs LA, RA, LL or C";
    QTest::newRow("drop every one") << QStringList{"--drop-every", "1"} << "" << "--drop-every needs a count";
    QTest::newRow("variety with replay") << QStringList{"--replay", "x.tqc", "--hum", "0.2"} << ""
                                         << "has no effect with --replay";
}

void TestSimOptions::unitOptions()
{
    QFETCH(QStringList, args);
    QFETCH(QString, summary);
    QFETCH(QString, error);
    const ParsedOptions p = ParseSimOptions(Args(args));
    // As in the first table, an empty summary means the row must fail. Each such row names a
    // non-empty part of the message, so a missing error fails the check too.
    if (summary.isEmpty()) {
        QVERIFY2(QString::fromStdString(p.error).contains(error), p.error.c_str());
        return;
    }
    QVERIFY2(p.error.empty(), p.error.c_str());
    const SimVariety& v = p.options.variety;
    const SimFaults& f = p.options.faults;
    // Used for both the offsets and the clip fractions, which are arrays of eight. QString::number
    // keeps six significant digits, so 0.33 prints as written.
    auto list = [](const std::array<double, 8>& a) {
        QStringList out;
        for (double x : a)
            out << QString::number(x);
        return out.join(u',');
    };
    auto maybe = [](const std::optional<double>& x) { return x ? QString::number(*x) : QStringLiteral("-"); };
    // SwapNone in swapA marks that no swap was asked for, and swapB is read only when there is
    // one.
    const QString swap = f.swapA == SimFaults::SwapNone ? QStringLiteral("-")
                                                       : QStringLiteral("%1:%2").arg(f.swapA).arg(f.swapB);
    // The text is built in two halves, each with its own markers from %1, and joined after both
    // are filled. The order of the fields must match the table's summaries exactly.
    QCOMPARE(QStringLiteral("cpm=%1 offset=%2 noise=%3/%4 wander=%5 hrv=%6 ectopic=%7 hum=%8 burst=%9 ")
                     .arg(v.countsPerMv)
                     .arg(list(v.offset))
                     .arg(v.noiseCounts)
                     .arg(v.noisePer == SimVariety::NoisePer::Lead ? "lead" : "electrode")
                     .arg(maybe(v.wanderMv))
                     .arg(maybe(v.hrvFraction))
                     .arg(v.ectopicPerMinute)
                     .arg(maybe(v.humMv))
                     .arg(v.burstMs)
                 + QStringLiteral("status=%1 cal=%2 powerup=%3 swap=%4 clip=%5 flat=%6 dead=%7 every=%8")
                       .arg(v.statusEverySeconds)
                       .arg(v.calibrationSeconds)
                       .arg(v.powerUpStream ? "yes" : "no")
                       .arg(swap)
                       .arg(list(f.clip))
                       .arg(f.flatChannels, 2, 16, QLatin1Char('0'))
                       .arg(f.deadElectrodes, 2, 16, QLatin1Char('0'))
                       .arg(f.dropEvery),
             summary);
}

// Supplies main() with a QCoreApplication, so no display is needed. The moc file is included below
// because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestSimOptions)
#include "tst_simoptions.moc"
