// tq-check's default plan against a population of simulated modules, each
// tq-sim and tq-check a program on a pseudo-terminal: healthy modules that
// differ as real ones do (gain, offsets, noise, wander, heart rate, hum,
// USB-serial bursts, status cadence, calibration length, streaming from
// power-up) never fail, and every faulty one fails with a measurement that
// names its fault. The limits of tq-check come from physics and the module's
// description; this table only says which verdict each module deserves.

#include "TestProgram.h"

#include <QtTest>

#include <QDeadlineTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <map>
#include <memory>

namespace {

constexpr int StartTimeoutMs = 10000;
// The default plan takes under half a minute; a busy machine may take longer.
constexpr int CheckTimeoutMs = 180000;
// Rows run side by side at most this many at a time (the machine may have
// two cores, and the rates and gaps are measured against the clock).
constexpr std::size_t AtOnce = 3;

using testsupport::Program;

// What a module deserves: healthy (no FAIL; ERROR only on the measurements
// of allowedErrors, where the module gives too little to judge), or faulty
// (exit 1, and a FAIL on a measurement matching failing).
struct Row {
    const char* name;
    QStringList simArgs;
    bool healthy;
    const char* pattern;  // healthy: allowed errors (empty: none); faulty: the fault's measurements
};

// Rows whose verdict tq-check does not get right yet, with what is missing:
// such a row is skipped with its wrong verdict shown while it stays wrong,
// and passes as soon as it is right.
const std::map<QString, QString>& Open()
{
    static const std::map<QString, QString> open{};
    return open;
}

// The healthy base: 12 counts per mV, baseline offsets, 1 count of
// noise, wander, heart-rate variability, 0.15 mV of 50 Hz hum, 16 ms bursts.
const QStringList Base{"--counts-per-mv", "12", "--offset", "6", "--noise", "1", "--wander", "0.1",
                       "--hrv", "0.05", "--hum", "0.15", "--burst", "16"};

// The mains filter cannot be judged without enough hum of its frequency in
// the input (the attenuation can never exceed the hum that was there).
const char* const NoHumToJudge = "^mains\\.";
// 0.15 mV of hum at 12 counts per mV is a sine of 1.8 counts. Beside 3
// counts RMS of white noise in one lead (3 per lead, or 2 per electrode:
// 2.8 in a lead between two electrodes), over the 900 samples of a 3 s
// recording, its bin stands A^2 N / (4 sigma^2) = 81 to 92 times (19-20 dB)
// above the noise's: too little to show 20 dB of attenuation with room.
const char* const HumUnderNoise = NoHumToJudge;

const std::vector<Row>& Rows()
{
    static const std::vector<Row> rows{
        // Healthy variants.
        {"healthy base", Base, true, ""},
        {"gain 8 counts/mV", {"--counts-per-mv", "8", "--hum", "0.15"}, true, ""},
        {"gain 30 counts/mV", {"--counts-per-mv", "30", "--hum", "0.15"}, true, ""},
        {"gain 40 counts/mV", {"--counts-per-mv", "40", "--hum", "0.15"}, true, ""},
        {"offsets", {"--offset", "I:-40,II:30,III:-20,aVR:25,aVL:-30,aVF:15,C1:40", "--hum", "0.15"}, true, ""},
        {"noise 2 per electrode", {"--noise", "2", "--noise-per", "electrode", "--hum", "0.15"}, true, HumUnderNoise},
        {"noise 3 per lead", {"--noise", "3", "--noise-per", "lead", "--hum", "0.15"}, true, HumUnderNoise},
        {"noise 1 per lead", {"--noise", "1", "--noise-per", "lead", "--hum", "0.15"}, true, ""},
        {"wander 0.3 mV", {"--wander", "0.3", "--hum", "0.15"}, true, ""},
        {"40 bpm with variability", {"--heart-rate", "40", "--hrv", "0.05", "--hum", "0.15"}, true, ""},
        {"180 bpm with ectopics", {"--heart-rate", "180", "--ectopic", "6", "--hum", "0.15"}, true, ""},
        {"60 bpm, variability, ectopics", {"--heart-rate", "60", "--hrv", "0.1", "--ectopic", "3", "--hum", "0.15"},
         true, ""},
        {"no hum", {"--hum", "0"}, true, NoHumToJudge},
        {"hum 0.03 mV", {"--hum", "0.03"}, true, NoHumToJudge},
        {"hum 0.5 mV", {"--hum", "0.5"}, true, ""},
        {"hum 0.15 mV at 60 Hz", {"--hum", "0.15", "--mains", "60"}, true, NoHumToJudge},
        {"hum 0.5 mV at 60 Hz", {"--hum", "0.5", "--mains", "60"}, true, NoHumToJudge},
        {"bursts of 1 ms", {"--burst", "1", "--hum", "0.15"}, true, ""},
        {"bursts of 16 ms", {"--burst", "16", "--hum", "0.15"}, true, ""},
        {"status every 5 s", {"--status-every", "5", "--hum", "0.15"}, true, ""},
        {"status only when asked", {"--status-every", "0", "--hum", "0.15"}, true, ""},
        {"calibration 2 s", {"--cal-seconds", "2", "--hum", "0.15"}, true, ""},
        {"calibration 8 s", {"--cal-seconds", "8", "--hum", "0.15"}, true, ""},
        {"streaming from power-up", {"--power-up-stream", "--hum", "0.15"}, true, ""},
        // Faulty modules, each with the measurements that name its fault.
        {"LA/RA reversed", Base + QStringList{"--swap-electrodes", "LA:RA"}, false, "^leads\\.\\w+\\.qrs_polarity$"},
        {"LA/LL reversed", Base + QStringList{"--swap-electrodes", "LA:LL"}, false, "^leads\\.\\w+\\.qrs_polarity$"},
        {"RA/LL reversed", Base + QStringList{"--swap-electrodes", "RA:LL"}, false, "^leads\\.\\w+\\.qrs_polarity$"},
        {"C1 15 % low", Base + QStringList{"--gain-error", "C1:-15"}, false, "^calibration\\.stage\\d\\.C1\\."},
        {"C1 clipped at a third", Base + QStringList{"--clip", "C1:0.33"}, false, "^calibration\\.stage\\d\\.C1\\."},
        {"C1 flat", Base + QStringList{"--flat", "C1"}, false, "^(leads|calibration\\.stage\\d)\\.C1\\."},
        {"LA dead", Base + QStringList{"--dead-electrode", "LA"}, false, "^leads\\.\\w+\\.(ecg_snr|qrs_polarity)$"},
        {"one packet in 500 dropped", Base + QStringList{"--drop-every", "500"}, false, "^(link\\.gaps|rate\\.\\d+)$"},
        {"mains filter broken", Base + QStringList{"--mains-filter-broken", "--hum", "0.5"}, false,
         "^mains\\.attenuation$"},
        {"I 10 % high", Base + QStringList{"--gain-error", "I:10"}, false, "^calibration\\.stage\\d\\.(I\\.|agreement)"},
        {"III derived wrongly", Base + QStringList{"--broken-lead", "III"}, false,
         "^leads\\.(einthoven_rms|III\\.qrs_polarity)$"},
        {"rate 3 % fast", Base + QStringList{"--rate-error", "3"}, false, "^rate\\.\\d+$"},
        {"rate 0.5 % slow", Base + QStringList{"--rate-error", "-0.5"}, false, "^rate\\.\\d+$"},
        {"8 packets dropped a second", Base + QStringList{"--drop-packets", "8"}, false, "^link\\.gaps$"},
        {"stray bytes", Base + QStringList{"--stray-bytes", "5"}, false, "^link\\.stray_bytes$"},
        {"no identification", Base + QStringList{"--no-identify"}, false, "^identification\\."},
        {"pulse value 10 bpm off", Base + QStringList{"--pulse-offset", "10"}, false, "^heart_rate\\.difference$"},
        {"LA reported disconnected", Base + QStringList{"--disconnect", "LA"}, false, "^electrodes\\.connected$"},
    };
    return rows;
}

struct Line {
    QString name, result, why;
};

// The measurement lines of tq-check's table.
std::vector<Line> ParseTable(const QString& out)
{
    std::vector<Line> lines;
    static const QRegularExpression line("^(\\S+)\\s.*\\s(PASS|FAIL|ERROR)(?:\\s+\\((.*)\\))?$");
    for (const QString& l : out.split(u'\n')) {
        const auto m = line.match(l);
        if (m.hasMatch() && !l.startsWith(QLatin1String("MEASUREMENT")))
            lines.push_back({m.captured(1), m.captured(2), m.captured(3)});
    }
    return lines;
}

}  // namespace

class TestCheckPopulation : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void verdictHolds_data();
    void verdictHolds();

private:
    struct Session {
        std::unique_ptr<Program> sim, check;
        bool finished = false;
    };
    QTemporaryDir dir_;
    std::map<QString, Session> sessions_;
};

// The rows a few at a time, each on its own link; a row's check starts as
// soon as another has finished.
void TestCheckPopulation::initTestCase()
{
    QVERIFY(dir_.isValid());
    std::vector<QString> waiting;
    for (const Row& row : Rows())
        waiting.push_back(QLatin1String(row.name));
    std::vector<QString> running;
    std::size_t next = 0;
    QDeadlineTimer deadline(CheckTimeoutMs * static_cast<qint64>(Rows().size() / AtOnce + 2));
    while (next < Rows().size() || !running.empty()) {
        while (running.size() < AtOnce && next < Rows().size()) {
            const Row& row = Rows()[next];
            Session s;
            const QString link = dir_.filePath(QStringLiteral("tty%1").arg(next));
            s.sim = std::make_unique<Program>();
            QVERIFY2(s.sim->startReady(QStringLiteral(TQ_SIM_BINARY),
                                       QStringList{"--link", link, "--seed", QString::number(100 + next)} + row.simArgs,
                                       testsupport::SimReadyLine(), StartTimeoutMs),
                     qPrintable(QStringLiteral("%1: %2").arg(QLatin1String(row.name), s.sim->errors())));
            s.check = std::make_unique<Program>(QStringLiteral(TQ_CHECK_BINARY), QStringList{link});
            s.check->process.start();
            QVERIFY(s.check->process.waitForStarted(StartTimeoutMs));
            running.push_back(QLatin1String(row.name));
            sessions_[QLatin1String(row.name)] = std::move(s);
            ++next;
        }
        for (auto it = running.begin(); it != running.end();) {
            Session& s = sessions_[*it];
            s.check->process.waitForFinished(100);
            s.check->collect();
            if (s.check->process.state() == QProcess::NotRunning) {
                s.finished = s.check->process.exitStatus() == QProcess::NormalExit;
                s.sim.reset();
                it = running.erase(it);
            } else {
                ++it;
            }
        }
        QVERIFY2(!deadline.hasExpired(), "the population took too long");
    }
}

void TestCheckPopulation::verdictHolds_data()
{
    QTest::addColumn<bool>("healthy");
    QTest::addColumn<QString>("pattern");
    for (const Row& row : Rows())
        QTest::newRow(row.name) << row.healthy << QString::fromLatin1(row.pattern);
}

void TestCheckPopulation::verdictHolds()
{
    QFETCH(bool, healthy);
    QFETCH(QString, pattern);
    Session& s = sessions_[QLatin1String(QTest::currentDataTag())];
    QVERIFY(s.check);
    const QString out = QString::fromUtf8(s.check->out);
    const QString all = out + QString::fromLocal8Bit(s.check->err);
    QVERIFY2(s.finished, qPrintable(all));
    const std::vector<Line> lines = ParseTable(out);
    QVERIFY2(lines.size() > 50, qPrintable(all));

    QStringList failed, errors, named;
    const QRegularExpression re(pattern);
    for (const Line& l : lines) {
        const QString shown = QStringLiteral("%1 (%2)").arg(l.name, l.why);
        if (l.result == QLatin1String("FAIL")) {
            failed << shown;
            if (!healthy && re.match(l.name).hasMatch())
                named << shown;
        } else if (l.result == QLatin1String("ERROR")) {
            errors << shown;
        }
    }
    // The verdict matrix, row by row.
    qInfo("%s: %s; failed: %s; errors: %s", QTest::currentDataTag(), healthy ? "healthy" : "faulty",
          qPrintable(failed.isEmpty() ? QStringLiteral("none") : failed.join(QLatin1String("; "))),
          qPrintable(errors.isEmpty() ? QStringLiteral("none") : errors.join(QLatin1String("; "))));
    QString wrong;
    if (healthy) {
        if (!failed.isEmpty())
            wrong = QStringLiteral("a healthy module failed: ") + failed.join(QLatin1String("; "));
        for (const Line& l : lines)
            if (wrong.isEmpty() && l.result == QLatin1String("ERROR") && !(!pattern.isEmpty() && re.match(l.name).hasMatch()))
                wrong = QStringLiteral("a healthy module gave an error: %1 (%2)").arg(l.name, l.why);
        if (wrong.isEmpty() && s.check->process.exitCode() != (errors.isEmpty() ? 0 : 1))
            wrong = QStringLiteral("exit status %1").arg(s.check->process.exitCode());
    } else {
        if (named.isEmpty())
            wrong = QStringLiteral("no FAIL names the fault (/%1/)").arg(pattern);
        else if (s.check->process.exitCode() != 1)
            wrong = QStringLiteral("exit status %1").arg(s.check->process.exitCode());
    }
    if (wrong.isEmpty())
        return;
    const auto open = Open().find(QLatin1String(QTest::currentDataTag()));
    if (open != Open().end())
        QSKIP(qPrintable(QStringLiteral("not judged right yet (%1): %2").arg(open->second, wrong)));
    QFAIL(qPrintable(wrong + QLatin1Char('\n') + out));
}

QTEST_GUILESS_MAIN(TestCheckPopulation)
#include "tst_check_population.moc"
