// tq-check against tq-sim, both as programs on a pseudo-terminal: the
// healthy simulator passes the default plan, and each fault of the simulator
// fails exactly the measurements it concerns. The records are read by other
// programs: the JUnit XML by xmllint (against a JUnit schema), the PDF by
// pdftotext and pdftoppm.

#include "OutputScenes.h"
#include "TestProgram.h"

#include <QtTest>

#include <QDeadlineTimer>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <memory>
#include <utility>

#include <csignal>
#include <signal.h>

Q_DECLARE_METATYPE(outscene::Kind)

namespace {

constexpr int StartTimeoutMs = 10000;
// The default plan takes under a minute; the rows run side by side.
constexpr int CheckTimeoutMs = 240000;

using testsupport::Program;

std::unique_ptr<Program> StartSim(const QStringList& args)
{
    auto sim = std::make_unique<Program>();
    if (!sim->startReady(QStringLiteral(TQ_SIM_BINARY), args, testsupport::SimReadyLine(), StartTimeoutMs))
        return nullptr;
    return sim;
}

// Runs a program to its end; its stdout, or "" when it failed to run.
QByteArray Run(const QString& program, const QStringList& args, int* exitCode = nullptr)
{
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(60000))
        return QByteArray();
    if (exitCode)
        *exitCode = p.exitCode();
    return p.readAllStandardOutput();
}

// The simulator's faults, each with the measurements it must fail (all of
// those matching, and no other).
struct Row {
    const char* name;
    QStringList simArgs;
    const char* failing;  // regular expression; empty: everything passes
};

const std::vector<Row>& Rows()
{
    static const std::vector<Row> rows{
        {"healthy", {}, ""},
        {"gain error", {"--gain-error", "C1:15"}, "^calibration\\.stage\\d\\.C1\\.amplitude$"},
        // III with the wrong sign breaks II = I + III and turns III's QRS over.
        {"broken lead", {"--broken-lead", "III"}, "^leads\\.(einthoven_rms|III\\.qrs_polarity)$"},
        {"rate error", {"--rate-error", "3"}, "^rate\\.\\d+$"},
        // The gaps' steps spread power beside the mains frequency: too little
        // hum stands above it to judge the filter.
        {"dropped packets", {"--drop-packets", "8"}, "^(link\\.gaps|mains\\.attenuation)$"},
        {"stray bytes", {"--stray-bytes", "5"}, "^link\\.stray_bytes$"},
        {"no identification", {"--no-identify"}, "^identification\\."},
        {"pulse off", {"--pulse-offset", "10"}, "^heart_rate\\.difference$"},
        {"mains filter", {"--mains-filter-broken"}, "^mains\\.attenuation$"},
        {"electrodes", {"--disconnect", "LA"}, "^electrodes\\.connected$"},
    };
    return rows;
}

struct TableLine {
    QString name, result;
};

// The measurement lines of tq-check's table, and its verdict line.
std::vector<TableLine> ParseTable(const QString& out, QString* verdict)
{
    std::vector<TableLine> lines;
    static const QRegularExpression line("^(\\S+)\\s.*\\s(PASS|FAIL|ERROR)(?:\\s+\\(.*\\))?$");
    for (const QString& l : out.split(u'\n')) {
        if (l.startsWith(QLatin1String("MEASUREMENT")) || l.isEmpty())
            continue;
        if (l.startsWith(QLatin1String("PASS:")) || l.startsWith(QLatin1String("FAIL:"))) {
            *verdict = l;
            continue;
        }
        const auto m = line.match(l);
        if (m.hasMatch())
            lines.push_back({m.captured(1), m.captured(2)});
        else
            lines.push_back({l, QStringLiteral("unreadable")});
    }
    return lines;
}

}  // namespace

class TestCheckProcess : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void faultFailsItsMeasurement_data();
    void faultFailsItsMeasurement();
    void junitCountsAreThePrintedOnes_data();
    void junitCountsAreThePrintedOnes();
    void jsonHoldsTheRecord();
    void pdfShowsTableAndPictures_data();
    void pdfShowsTableAndPictures();
    void exitStatus_data();
    void exitStatus();
    void endedEarlyKeepsTheRecord_data();
    void endedEarlyKeepsTheRecord();
    void recordThroughTheScenes_data();
    void recordThroughTheScenes();

private:
    struct Session {
        std::unique_ptr<Program> sim, check;
        QString junit, json, pdf;
    };
    QString Path(const QString& name) const { return dir_.filePath(name); }

    QTemporaryDir dir_;
    std::map<QString, Session> sessions_;
};

// Every row at once, each on its own port link: the plan takes most of a
// minute, and the rows do not disturb each other.
void TestCheckProcess::initTestCase()
{
    QVERIFY(dir_.isValid());
    int n = 0;
    for (const Row& row : Rows()) {
        Session s;
        const QString link = Path(QStringLiteral("ttyCHECK%1").arg(n));
        s.sim = StartSim(QStringList{"--link", link, "--seed", QString::number(11 + n)} + row.simArgs);
        QVERIFY2(s.sim, row.name);
        s.junit = Path(QStringLiteral("%1.xml").arg(n));
        s.json = Path(QStringLiteral("%1.json").arg(n));
        s.pdf = Path(QStringLiteral("%1.pdf").arg(n));
        s.check = std::make_unique<Program>(
            QStringLiteral(TQ_CHECK_BINARY),
            QStringList{link, "--junit", s.junit, "--json", s.json, "--report", s.pdf, "--serial",
                        QStringLiteral("SN-%1").arg(n)});
        s.check->process.start();
        QVERIFY(s.check->process.waitForStarted(StartTimeoutMs));
        sessions_[QLatin1String(row.name)] = std::move(s);
        ++n;
    }
    for (auto& [name, s] : sessions_)
        QVERIFY2(s.check->finish(CheckTimeoutMs), qPrintable(name));
}

void TestCheckProcess::faultFailsItsMeasurement_data()
{
    QTest::addColumn<QString>("failing");
    for (const Row& row : Rows())
        QTest::newRow(row.name) << QString::fromLatin1(row.failing);
}

void TestCheckProcess::faultFailsItsMeasurement()
{
    QFETCH(QString, failing);
    Session& s = sessions_[QLatin1String(QTest::currentDataTag())];
    const QString out = QString::fromUtf8(s.check->out);
    QString verdict;
    const std::vector<TableLine> lines = ParseTable(out, &verdict);
    QVERIFY2(lines.size() > 50, qPrintable(out + QString::fromLocal8Bit(s.check->err)));

    QStringList expected, failed;
    const QRegularExpression re(failing);
    for (const TableLine& l : lines) {
        QVERIFY2(l.result != QLatin1String("unreadable"), qPrintable(l.name));
        if (!failing.isEmpty() && re.match(l.name).hasMatch())
            expected << l.name;
        if (l.result != QLatin1String("PASS"))
            failed << l.name;
    }
    QVERIFY2(failing.isEmpty() || !expected.isEmpty(), "the table has no measurement the fault concerns");
    QVERIFY2(failed == expected, qPrintable(QStringLiteral("failed: %1\nexpected: %2\n%3")
                                                 .arg(failed.join(u' '), expected.join(u' '), out)));
    QCOMPARE(s.check->process.exitCode(), failing.isEmpty() ? 0 : 1);
    QVERIFY(verdict.startsWith(failing.isEmpty() ? QLatin1String("PASS:") : QLatin1String("FAIL:")));
    if (failing.isEmpty()) {
        const QJsonObject record = QJsonDocument::fromJson([&] {
            QFile f(s.json);
            return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        }()).object();
        qInfo("default plan against the healthy simulator: %s in %.1f s", qPrintable(verdict),
              record.value(QLatin1String("seconds")).toDouble());
    }
}

void TestCheckProcess::junitCountsAreThePrintedOnes_data()
{
    QTest::addColumn<int>("unused");
    QTest::newRow("healthy") << 0;
    QTest::newRow("rate error") << 0;
    QTest::newRow("no identification") << 0;
}

void TestCheckProcess::junitCountsAreThePrintedOnes()
{
    Session& s = sessions_[QLatin1String(QTest::currentDataTag())];
    int code = -1;
    Run(QStringLiteral("xmllint"), {"--noout", "--schema", QStringLiteral(TQ_JUNIT_XSD), s.junit}, &code);
    QCOMPARE(code, 0);
    auto count = [&](const char* xpath) {
        return Run(QStringLiteral("xmllint"), {"--xpath", QLatin1String(xpath), s.junit}).trimmed().toInt();
    };
    QString verdict;
    const std::vector<TableLine> lines = ParseTable(QString::fromUtf8(s.check->out), &verdict);
    static const QRegularExpression counts("^(?:PASS|FAIL): (\\d+) measurements, (\\d+) failed, (\\d+) errors$");
    const auto m = counts.match(verdict);
    QVERIFY2(m.hasMatch(), qPrintable(verdict));
    const int failures = static_cast<int>(std::count_if(lines.begin(), lines.end(), [](const TableLine& l) {
        return l.result == QLatin1String("FAIL");
    }));
    QCOMPARE(static_cast<int>(lines.size()), m.captured(1).toInt());
    QCOMPARE(failures, m.captured(2).toInt());
    // Each line is a test case or, a value without a limit, a property
    // (named like a measurement, with a dot).
    const int cases = count("count(//testcase)");
    QCOMPARE(cases + count("count(//property[contains(@name, '.')])"), m.captured(1).toInt());
    QCOMPARE(count("string(/testsuites/testsuite/@tests)"), cases);
    QVERIFY(cases > 0 && cases < m.captured(1).toInt());
    QCOMPARE(count("count(//testcase[failure])"), m.captured(2).toInt());
    QCOMPARE(count("count(//testcase[error])"), m.captured(3).toInt());
    QCOMPARE(count("string(/testsuites/testsuite/@failures)"), m.captured(2).toInt());
    // The failed test cases are the failed lines.
    QStringList failedLines, failedCases;
    for (const TableLine& l : lines)
        if (l.result == QLatin1String("FAIL"))
            failedLines << l.name;
    const QByteArray names = Run(QStringLiteral("xmllint"), {"--xpath", "//testcase[failure]/@name", s.junit});
    static const QRegularExpression name("name=\"([^\"]*)\"");
    for (auto it = name.globalMatch(QString::fromUtf8(names)); it.hasNext();)
        failedCases << it.next().captured(1);
    QCOMPARE(failedCases, failedLines);
}

void TestCheckProcess::jsonHoldsTheRecord()
{
    Session& s = sessions_["healthy"];
    QFile f(s.json);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QJsonObject o = QJsonDocument::fromJson(f.readAll()).object();
    QCOMPARE(o.value(QLatin1String("serial")).toString(), QStringLiteral("SN-0"));
    QCOMPARE(o.value(QLatin1String("identification")).toString(), QStringLiteral("TQ31900 Simulator V1.0"));
    QCOMPARE(o.value(QLatin1String("verdict")).toString(), QStringLiteral("pass"));
    // The plan is the default plan as --print-plan writes it.
    const QByteArray printed = Run(QStringLiteral(TQ_CHECK_BINARY), {"--print-plan"});
    QCOMPARE(o.value(QLatin1String("plan")).toObject(), QJsonDocument::fromJson(printed).object());
    // Every line of the table is a judged measurement (in the table's
    // order) or a value without a limit.
    const QJsonArray ms = o.value(QLatin1String("measurements")).toArray();
    const QJsonObject values = o.value(QLatin1String("values")).toObject();
    QString verdict;
    const std::vector<TableLine> lines = ParseTable(QString::fromUtf8(s.check->out), &verdict);
    QCOMPARE(ms.size() + values.size(), static_cast<qsizetype>(lines.size()));
    qsizetype next = 0;
    for (const TableLine& l : lines) {
        if (values.contains(l.name))
            continue;
        QVERIFY2(next < ms.size(), qPrintable(l.name));
        QCOMPARE(ms[next++].toObject().value(QLatin1String("name")).toString(), l.name);
    }
    const QDateTime start = QDateTime::fromString(o.value(QLatin1String("start")).toString(), Qt::ISODateWithMs);
    const QDateTime end = QDateTime::fromString(o.value(QLatin1String("end")).toString(), Qt::ISODateWithMs);
    QVERIFY(start.isValid() && end > start);
    QVERIFY(qAbs(start.msecsTo(QDateTime::currentDateTimeUtc())) < 600000);
}

void TestCheckProcess::pdfShowsTableAndPictures_data()
{
    QTest::addColumn<int>("unused");
    QTest::newRow("healthy") << 0;
    QTest::newRow("broken lead") << 0;
}

void TestCheckProcess::pdfShowsTableAndPictures()
{
    Session& s = sessions_[QLatin1String(QTest::currentDataTag())];
    const QString text = QString::fromUtf8(Run(QStringLiteral("pdftotext"), {"-layout", s.pdf, "-"}));
    QString verdict;
    const std::vector<TableLine> lines = ParseTable(QString::fromUtf8(s.check->out), &verdict);
    QVERIFY2(text.contains(verdict), qPrintable(text.left(2000)));
    for (const TableLine& l : lines) {
        static const QRegularExpression space("\\s+");
        QVERIFY2(text.contains(QRegularExpression(QRegularExpression::escape(l.name) + "\\s+.*\\s" + l.result)),
                 qPrintable(l.name));
    }
    // The picture pages, found by their titles; the traces are drawn in
    // their own colour, counted on the rendered page.
    const int pages = QString::fromUtf8(Run(QStringLiteral("pdfinfo"), {s.pdf}))
                          .section(QRegularExpression("Pages:\\s+"), 1).section(u'\n', 0, 0).toInt();
    QVERIFY(pages >= 4);
    auto tracePixels = [&](int page) {
        const QString prefix = Path(QStringLiteral("page"));
        Run(QStringLiteral("pdftoppm"), {"-r", "40", "-png", "-f", QString::number(page), "-l", QString::number(page),
                                         "-singlefile", s.pdf, prefix});
        const QImage img(prefix + QStringLiteral(".png"));
        int n = 0;
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x) {
                const QColor c = img.pixelColor(x, y);
                n += c.blue() > 150 && c.red() < 110 && c.green() < 140;
            }
        return n;
    };
    QMap<QString, int> found;
    for (int page = 1; page <= pages; ++page) {
        const QString t = QString::fromUtf8(Run(QStringLiteral("pdftotext"),
                                                {"-f", QString::number(page), "-l", QString::number(page), s.pdf, "-"}));
        for (const char* title : {"Calibration rectangle", "of every lead", "Mains spectrum"})
            if (t.contains(QLatin1String(title)))
                found[QLatin1String(title)] = tracePixels(page);
    }
    QCOMPARE(found.size(), 3);
    for (auto it = found.begin(); it != found.end(); ++it)
        QVERIFY2(it.value() > 500, qPrintable(QStringLiteral("%1: %2 trace pixels").arg(it.key()).arg(it.value())));
}

void TestCheckProcess::exitStatus_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("message");
    QTest::newRow("no port") << QStringList{} << 2 << "which port?";
    QTest::newRow("unknown option") << QStringList{"ttyS0", "--fast"} << 2 << "unknown option: --fast";
    QTest::newRow("plan missing") << QStringList{"ttyS0", "--plan", "/nonexistent/plan.json"} << 2 << "cannot read the plan";
    QTest::newRow("port missing") << QStringList{"/nonexistent/ttyX"} << 3 << "cannot open port /nonexistent/ttyX";
    QTest::newRow("port not listed") << QStringList{"ttyNOSUCHPORT"} << 3 << "no serial port ttyNOSUCHPORT";
    QTest::newRow("plan's duration") << QStringList{"--print-plan"} << 0 << "tq-check: the plan takes up to ";
}

void TestCheckProcess::exitStatus()
{
    QFETCH(QStringList, args);
    QFETCH(int, code);
    QFETCH(QString, message);
    Program check(QStringLiteral(TQ_CHECK_BINARY), args);
    check.process.start();
    QVERIFY(check.finish(StartTimeoutMs * 3));
    QCOMPARE(check.process.exitCode(), code);
    QVERIFY2(QString::fromLocal8Bit(check.err).contains(message), check.err.constData());
}

// A run ended early, by an unplugged module or by a signal, still leaves
// its record: what was measured, the rest as errors with the reason, and no
// lock file on the port.
void TestCheckProcess::endedEarlyKeepsTheRecord_data()
{
    QTest::addColumn<int>("signal");  // 0: the module goes away
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("reason");
    QTest::newRow("module unplugged") << 0 << 3 << "was lost";
    QTest::newRow("Ctrl+C") << int(SIGINT) << 128 + SIGINT << "ended by SIGINT";
    QTest::newRow("SIGTERM") << int(SIGTERM) << 128 + SIGTERM << "ended by SIGTERM";
}

void TestCheckProcess::endedEarlyKeepsTheRecord()
{
    QFETCH(int, signal);
    QFETCH(int, code);
    QFETCH(QString, reason);
    const QString tag = QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'_').remove(u'+');
    const QString link = Path(QStringLiteral("ttyEND_") + tag);
    const QString junit = Path(tag + QStringLiteral(".xml")), json = Path(tag + QStringLiteral(".json"));
    auto sim = StartSim({"--link", link});
    QVERIFY(sim);
    const QString pts = QRegularExpression("/dev/pts/(\\d+)").match(sim->readyLine).captured(1);
    Program check(QStringLiteral(TQ_CHECK_BINARY), {link, "--junit", junit, "--json", json, "--serial", "SN-END"});
    check.process.start();
    QVERIFY(check.waitFor(QRegularExpression("step 2 of \\d+: rate"), StartTimeoutMs * 3));
    if (signal) {
        QCOMPARE(::kill(static_cast<pid_t>(check.process.processId()), signal), 0);
    } else {
        sim->process.terminate();
        QVERIFY(sim->finish(StartTimeoutMs));
    }
    QVERIFY(check.finish(StartTimeoutMs * 3));
    QCOMPARE(check.process.exitCode(), code);
    QVERIFY2(QString::fromLocal8Bit(check.err).contains(reason), check.err.constData());

    // The table, the JUnit XML and the JSON: identification measured, the
    // unfinished steps as errors with the reason.
    QString verdict;
    const std::vector<TableLine> lines = ParseTable(QString::fromUtf8(check.out), &verdict);
    QVERIFY2(verdict.startsWith(QLatin1String("FAIL:")), check.out.constData());
    int exitCode = -1;
    Run(QStringLiteral("xmllint"), {"--noout", "--schema", QStringLiteral(TQ_JUNIT_XSD), junit}, &exitCode);
    QCOMPARE(exitCode, 0);
    QFile f(json);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QJsonObject o = QJsonDocument::fromJson(f.readAll()).object();
    QCOMPARE(o.value(QLatin1String("serial")).toString(), QStringLiteral("SN-END"));
    QCOMPARE(o.value(QLatin1String("verdict")).toString(), QStringLiteral("fail"));
    QStringList passed, unfinished;
    for (const QJsonValue& v : o.value(QLatin1String("measurements")).toArray()) {
        const QJsonObject m = v.toObject();
        const QString name = m.value(QLatin1String("name")).toString();
        if (m.value(QLatin1String("outcome")).toString() == u"pass")
            passed << name;
        else if (m.value(QLatin1String("outcome")).toString() == u"error" && m.value(QLatin1String("reason")).toString().contains(reason))
            unfinished << name;
    }
    QVERIFY2(passed.contains(QLatin1String("identification.answer")), qPrintable(passed.join(u' ')));
    for (const char* step : {"rate", "calibration", "leads", "settings", "link"})
        QVERIFY2(unfinished.contains(QLatin1String(step)), qPrintable(unfinished.join(u' ')));
    QCOMPARE(o.value(QLatin1String("errors")).toInt(), static_cast<int>(std::count_if(lines.begin(), lines.end(), [](const TableLine& l) {
        return l.result == QLatin1String("ERROR");
    })));
    // The port's lock is gone with the program.
    QVERIFY(!pts.isEmpty());
    for (const char* dir : {"/run/lock", "/var/lock", "/tmp"})
        QVERIFY2(!QFile::exists(QStringLiteral("%1/LCK..pts_%2").arg(QLatin1String(dir), pts)), dir);
}

// Each record of the real tq-check through the cases an output name meets
// on disk, with a plan that measures one thing at once: written where it may
// be (a record of the user's own is replaced, as by a new run), else refused
// with the name and status 4, before measuring where that can be known; and
// nothing else on disk changed.
void TestCheckProcess::recordThroughTheScenes_data()
{
    QTest::addColumn<outscene::Kind>("kind");
    QTest::addColumn<QString>("option");
    for (outscene::Kind kind : outscene::All()) {
        if (kind == outscene::Kind::Raced)
            continue;  // the name is taken by a file of the user's own: replaced, as asked
        for (const char* option : {"--junit", "--json", "--report"})
            QTest::newRow(qPrintable(QStringLiteral("%1, %2").arg(QLatin1String(outscene::Name(kind)), QLatin1String(option))))
                << kind << QString::fromLatin1(option);
    }
}

void TestCheckProcess::recordThroughTheScenes()
{
    QFETCH(outscene::Kind, kind);
    QFETCH(QString, option);
    outscene::Scene scene;
    const QByteArray name = option == u"--junit" ? "check.xml" : option == u"--json" ? "check.json" : "check.pdf";
    const QString skip = scene.Prepare(kind, name);
    if (!skip.isEmpty())
        QSKIP(qPrintable(skip));
    const QString plan = Path(QStringLiteral("identify.json"));
    {
        QFile f(plan);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(R"({"name": "identify", "steps": [{"step": "identification"}]})");
    }
    const QString link = Path(QStringLiteral("ttySCENE"));
    auto sim = StartSim({"--link", link});
    QVERIFY(sim);
    Program check(QStringLiteral(TQ_CHECK_BINARY), {link, "--plan", plan, option, scene.TargetName()});
    check.process.start();
    QVERIFY(check.finish(StartTimeoutMs * 3));
    const bool written = check.process.exitCode() == 0;
    const QString err = QString::fromLocal8Bit(check.err);
    if (!written) {
        QCOMPARE(check.process.exitCode(), 4);
        QVERIFY2(err.contains(QStringLiteral("cannot write ") + scene.TargetName()), check.err.constData());
        // What can be known before measuring is told before it.
        if (kind != outscene::Kind::FullDisk)
            QVERIFY2(!err.contains(QLatin1String("step 1 of")), check.err.constData());
    }
    const QString wrong = scene.Check(written, true);
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong + u'\n' + err));
}

QTEST_GUILESS_MAIN(TestCheckProcess)
#include "tst_check_process.moc"
