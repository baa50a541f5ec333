// The records of a module check as their readers meet them: the JUnit XML
// checked by xmllint against a JUnit schema, the JSON read back, the PDF
// rendered by poppler (pdftotext, pdftoppm) and its text and pixels looked
// at; and the files written through every case an output name can meet on
// disk, all of a run's records put in place together or none.

#include "OutputScenes.h"
#include "Records.h"
#include "SettingsText.h"

#include <QtTest>

#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QXmlStreamReader>

#include <cmath>
#include <numbers>

using outscene::Kind;
Q_DECLARE_METATYPE(outscene::Kind)

namespace {

constexpr double Rate = 300;           // samples per second of the pictures' windows
constexpr double CountsPerMv = 48;     // the synthetic module's gain at Stage 3
constexpr double C1Gain = 0.85;        // the chest lead 15 % low
const QString LongIdentification = QStringLiteral(
    "TQ31900 ECG module, firmware 4.17.2 built 2026-11-03 for the production line, hardware revision C, "
    "serial TQX-000123456789, calibrated 2026-11-20 by station 7, END-OF-IDENTIFICATION");

// Runs a program to its end; its stdout, or "" when it failed to run.
QByteArray Run(const QString& program, const QStringList& args, int* exitCode = nullptr)
{
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(60000))
        return QByteArray();
    if (exitCode)
        *exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    return p.readAllStandardOutput();
}

QString NoSpace(QString s)
{
    static const QRegularExpression space(QStringLiteral("\\s+"));
    return s.remove(space);
}

Window MakeWindow(int ampIndex, double seconds, const std::function<double(int k, double t)>& counts, int filterIndex = 1)
{
    Window w;
    w.Settings.TransIndex = 3;  // 300 per second
    w.Settings.AmpIndex = static_cast<std::uint8_t>(ampIndex);
    w.Settings.FilterIndex = static_cast<std::uint8_t>(filterIndex);
    w.Settings.Channels = 0x7F;
    const int n = static_cast<int>(seconds * Rate);
    for (int i = 0; i < n; ++i) {
        DataSample d;
        d.Us = static_cast<qint64>(i * 1e6 / Rate);
        for (int k = 0; k < 7; ++k)
            d.V[static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(std::lround(counts(k, i / Rate)));
        w.Data.push_back(d);
    }
    w.EndUs = static_cast<qint64>(seconds * 1e6);
    return w;
}

// A checked module whose chest lead is 15 % low, with passes, failures,
// errors and values.
CheckResult Sample()
{
    CheckResult r;
    r.Plan = DefaultPlan();
    r.Port = QStringLiteral("/dev/ttyTEST0");
    r.Serial = QStringLiteral("SN-0042");
    r.Identification = LongIdentification;
    r.Start = QDateTime(QDate(2026, 12, 17), QTime(10, 0, 0), Qt::UTC);
    r.End = r.Start.addMSecs(24500);
    auto& ms = r.Measurements;
    ms.push_back(Numeric(QStringLiteral("identification.answer"), QStringLiteral("s"), 0.012, {}, 3));
    ms.push_back(TextValue(QStringLiteral("identification.text"), LongIdentification));
    ms.push_back(Numeric(QStringLiteral("rate.300"), QStringLiteral("1/s"), 299.46, 299.7, 300.3));
    Measurement stage1 = Unmeasured(QStringLiteral("calibration.stage1.I.amplitude"), QStringLiteral("counts"),
                                    QStringLiteral("no rectangle: only 79 % of the samples are on two levels"));
    ms.push_back(stage1);
    for (int k = 0; k < 7; ++k)
        ms.push_back(Numeric(QStringLiteral("calibration.stage3.%1.amplitude").arg(ChannelName(k)), QStringLiteral("counts"),
                             CountsPerMv * (k == 6 ? C1Gain : 1)));
    ms.push_back(Numeric(QStringLiteral("calibration.stage3.agreement"), QStringLiteral("%"), 15, {}, 5));
    ms.back().Why = QStringLiteral("C1 is 15 % below the median of the channels, more than the 5 % allowed");
    ms.push_back(Numeric(QStringLiteral("heart_rate.detected"), QStringLiteral("bpm"), 60));
    ms.push_back(Unmeasured(QStringLiteral("mains.attenuation"), QStringLiteral("dB"),
                            QStringLiteral("too little 50 Hz in the input to judge the filter; a peak at 60 Hz")));
    ms.push_back(Numeric(QStringLiteral("link.gaps"), QString(), 0, {}, 0));

    // The recordings the pictures are drawn from, each with the plan's step
    // that measured it.
    auto stepOf = [&r](StepKind kind) {
        for (std::size_t i = 0; i < r.Plan.Steps.size(); ++i)
            if (r.Plan.Steps[i].Kind == kind)
                return i;
        return std::size_t(0);
    };
    // The rectangle: 1 mV from 1 s periods, each channel at its own offset.
    r.Recordings.push_back({MakeWindow(2, 2.5, [](int k, double t) {
                                const double half = CountsPerMv * (k == 6 ? C1Gain : 1) / 2;
                                return 100 + 10 * k + (std::fmod(t, 1.0) < 0.5 ? half : -half);
                            }),
                            {stepOf(StepKind::Calibration)}});
    // An R wave of 0.83 mV every second (0.04 s wide), upside down in aVR.
    r.Recordings.push_back({MakeWindow(2, 10, [](int k, double t) {
                                const double phase = std::fmod(t, 1.0) - 0.5;
                                const double r = std::max(0.0, 1 - std::abs(phase) / 0.02) * 40 * (k == 6 ? C1Gain : 1);
                                return 128 + 5 * k + (k == 3 ? -r : r);
                            }),
                            {stepOf(StepKind::Leads), stepOf(StepKind::HeartRate)}});
    // Hum at 50 Hz on II, a thousandth of its power with the filter, over
    // a little noise.
    for (int filter : {1, 0})
        r.Recordings.push_back(
            {MakeWindow(2, 3, [filter](int k, double t) {
                 const double noise = 1.5 * std::sin(12345.678 * t + 7.1 * k);  // no two samples alike
                 return 128 + noise + (filter ? 1 : 32) * std::sin(2 * std::numbers::pi * 50 * t);
             }, filter),
             {stepOf(StepKind::Mains)}});
    return r;
}

std::vector<Measurement> JudgedOf(const CheckResult& r)
{
    std::vector<Measurement> out;
    for (const Measurement& m : r.Measurements)
        if (m.Judged())
            out.push_back(m);
    return out;
}

// Rows of blue trace pixels in columns [x0, x1), in runs: each run one
// picture's trace (first row, last row, leftmost and rightmost column).
struct Run_ {
    int top, bottom, left, right;
    int Height() const { return bottom - top + 1; }
};

bool IsTrace(const QColor& c)
{
    return c.blue() > 150 && c.red() < 110 && c.green() < 140;
}

std::vector<Run_> TraceRuns(const QImage& img, int x0, int x1)
{
    std::vector<Run_> runs;
    int lastRow = -100;
    for (int y = 0; y < img.height(); ++y) {
        int left = -1, right = -1;
        for (int x = x0; x < x1; ++x)
            if (IsTrace(img.pixelColor(x, y))) {
                if (left < 0)
                    left = x;
                right = x;
            }
        if (left < 0)
            continue;
        if (y - lastRow > 4)
            runs.push_back({y, y, left, right});
        Run_& run = runs.back();
        run.bottom = y;
        run.left = std::min(run.left, left);
        run.right = std::max(run.right, right);
        lastRow = y;
    }
    return runs;
}

}  // namespace

class TestCheckRecords : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void junitHasTestsAndValues();
    void jsonHasTestsAndValues();
    void pdfGivesEveryReasonAndTheWholeIdentification();
    void pdfPicturesOnOneScale_data();
    void pdfPicturesOnOneScale();
    void pdfSpectrumShowsItsBand();
    void recordWrittenOrRefused_data();
    void recordWrittenOrRefused();
    void recordsTogetherOrNone();
    void targetsCheckedBeforeTheRun_data();
    void targetsCheckedBeforeTheRun();

private:
    QString Path(const QString& name) const { return dir_.filePath(name); }
    // The text of one page of the report, or of all with page 0.
    QString PageText(int page) const;
    int PageWith(const QString& title) const;
    QImage PageImage(int page, int dpi) const;

    QTemporaryDir dir_;
    CheckResult result_;
    QString junit_, json_, pdf_;
};

void TestCheckRecords::initTestCase()
{
    QVERIFY(dir_.isValid());
    result_ = Sample();
    junit_ = Path(QStringLiteral("check.xml"));
    json_ = Path(QStringLiteral("check.json"));
    pdf_ = Path(QStringLiteral("check.pdf"));
    RecordFiles files;
    files.JUnit = QFile::encodeName(junit_).toStdString();
    files.Json = QFile::encodeName(json_).toStdString();
    files.Report = QFile::encodeName(pdf_).toStdString();
    QString error;
    QVERIFY2(WriteRecords(result_, files, &error), qPrintable(error));
}

QString TestCheckRecords::PageText(int page) const
{
    QStringList args{QStringLiteral("-layout")};
    if (page > 0)
        args << QStringLiteral("-f") << QString::number(page) << QStringLiteral("-l") << QString::number(page);
    return QString::fromUtf8(Run(QStringLiteral("pdftotext"), args << pdf_ << QStringLiteral("-")));
}

int TestCheckRecords::PageWith(const QString& title) const
{
    const int pages = QString::fromUtf8(Run(QStringLiteral("pdfinfo"), {pdf_}))
                          .section(QRegularExpression(QStringLiteral("Pages:\\s+")), 1).section(u'\n', 0, 0).toInt();
    for (int page = 1; page <= pages; ++page)
        if (PageText(page).contains(title))
            return page;
    return 0;
}

QImage TestCheckRecords::PageImage(int page, int dpi) const
{
    const QString prefix = Path(QStringLiteral("page%1").arg(page));
    Run(QStringLiteral("pdftoppm"), {"-r", QString::number(dpi), "-png", "-f", QString::number(page), "-l",
                                     QString::number(page), "-singlefile", pdf_, prefix});
    return QImage(prefix + QStringLiteral(".png"));
}

// Every judged measurement is one test case with its outcome; a value
// without a limit is a property, not a test that passes.
void TestCheckRecords::junitHasTestsAndValues()
{
    int code = -1;
    Run(QStringLiteral("xmllint"), {"--noout", "--schema", QStringLiteral(TQ_JUNIT_XSD), junit_}, &code);
    QCOMPARE(code, 0);

    QFile f(junit_);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QXmlStreamReader x(&f);
    QStringList cases;
    QMap<QString, QString> properties, problems;
    QString suiteTests, current;
    while (!x.atEnd()) {
        if (x.readNext() != QXmlStreamReader::StartElement)
            continue;
        const auto a = x.attributes();
        if (x.name() == u"testsuite")
            suiteTests = a.value(QStringLiteral("tests")).toString();
        else if (x.name() == u"property")
            properties[a.value(QStringLiteral("name")).toString()] = a.value(QStringLiteral("value")).toString();
        else if (x.name() == u"testcase")
            cases << (current = a.value(QStringLiteral("name")).toString());
        else if (x.name() == u"failure" || x.name() == u"error")
            problems[current] = x.name().toString() + u':' + a.value(QStringLiteral("message")).toString();
    }
    QVERIFY2(!x.hasError(), qPrintable(x.errorString()));

    QStringList judged;
    for (const Measurement& m : result_.Measurements) {
        if (m.Judged()) {
            judged << m.Name;
            if (m.Result != Outcome::Pass)
                QCOMPARE(problems.value(m.Name),
                         (m.Result == Outcome::Fail ? QStringLiteral("failure:") : QStringLiteral("error:")) + m.Why);
        } else {
            QVERIFY2(properties.contains(m.Name), qPrintable(m.Name));
            QVERIFY2(properties.value(m.Name).startsWith(m.ValueText()), qPrintable(properties.value(m.Name)));
        }
    }
    QCOMPARE(cases, judged);
    QCOMPARE(suiteTests, QString::number(judged.size()));
    QCOMPARE(properties.value(QStringLiteral("calibration.stage3.C1.amplitude")), QStringLiteral("40.8 counts"));
    QCOMPARE(properties.value(QStringLiteral("serial")), QStringLiteral("SN-0042"));
}

// Judged measurements with outcome, limits and reason; values as fields
// with their unit.
void TestCheckRecords::jsonHasTestsAndValues()
{
    QFile f(json_);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QJsonObject o = QJsonDocument::fromJson(f.readAll()).object();
    const std::vector<Measurement> judged = JudgedOf(result_);
    const QJsonArray ms = o.value(QLatin1String("measurements")).toArray();
    QCOMPARE(ms.size(), static_cast<qsizetype>(judged.size()));
    for (qsizetype i = 0; i < ms.size(); ++i) {
        const QJsonObject j = ms[i].toObject();
        const Measurement& m = judged[static_cast<std::size_t>(i)];
        QCOMPARE(j.value(QLatin1String("name")).toString(), m.Name);
        QCOMPARE(j.value(QLatin1String("outcome")).toString(), OutcomeText(m.Result).toLower());
        QCOMPARE(j.value(QLatin1String("limits")).toString(), m.LimitText());
        QCOMPARE(j.value(QLatin1String("reason")).toString(), m.Result == Outcome::Pass ? QString() : m.Why);
    }
    const QJsonObject values = o.value(QLatin1String("values")).toObject();
    QCOMPARE(values.size(), static_cast<qsizetype>(result_.Measurements.size() - judged.size()));
    const QJsonObject c1 = values.value(QLatin1String("calibration.stage3.C1.amplitude")).toObject();
    QCOMPARE(c1.value(QLatin1String("value")).toDouble(), CountsPerMv * C1Gain);
    QCOMPARE(c1.value(QLatin1String("unit")).toString(), QStringLiteral("counts"));
    QCOMPARE(values.value(QLatin1String("identification.text")).toObject().value(QLatin1String("text")).toString(),
             LongIdentification);
    QCOMPARE(o.value(QLatin1String("tests")).toInt(), static_cast<int>(judged.size()));
    QCOMPARE(o.value(QLatin1String("failures")).toInt(), 2);
    QCOMPARE(o.value(QLatin1String("errors")).toInt(), 2);
    QCOMPARE(o.value(QLatin1String("verdict")).toString(), QStringLiteral("fail"));
}

// The reason of every FAIL and ERROR is on the page, and the long
// identification whole (lines may break anywhere, so spaces are not compared).
void TestCheckRecords::pdfGivesEveryReasonAndTheWholeIdentification()
{
    const QString text = NoSpace(PageText(0));
    int reasons = 0;
    for (const Measurement& m : result_.Measurements)
        if (m.Result != Outcome::Pass) {
            QVERIFY2(text.contains(NoSpace(m.Why)), qPrintable(m.Why));
            ++reasons;
        }
    QCOMPARE(reasons, 4);
    QVERIFY2(text.contains(NoSpace(QStringLiteral("Identification: ") + LongIdentification)), qPrintable(text.left(600)));
}

// The calibration page and the leads page draw every channel on one mV and
// one time scale: the chest lead 15 % low is 15 % shorter on the page, and
// every trace is as wide as the others.
void TestCheckRecords::pdfPicturesOnOneScale_data()
{
    QTest::addColumn<QString>("title");
    QTest::addColumn<bool>("twoColumns");  // the calibration page: channels in two columns, C1 the 4th on the left
    QTest::newRow("calibration") << QStringLiteral("Calibration rectangle, Stage 3") << true;
    QTest::newRow("leads") << QStringLiteral("of every lead") << false;
}

void TestCheckRecords::pdfPicturesOnOneScale()
{
    QFETCH(QString, title);
    QFETCH(bool, twoColumns);
    const int page = PageWith(title);
    QVERIFY2(page > 0, qPrintable(title));
    const QString text = PageText(page);
    QVERIFY2(NoSpace(text).contains(NoSpace(QStringLiteral("1 mV = 48 counts at Stage 3"))), qPrintable(text));
    const QImage img = PageImage(page, 100);
    QVERIFY(!img.isNull());
    std::vector<Run_> runs = TraceRuns(img, 0, twoColumns ? img.width() / 2 : img.width());
    QCOMPARE(runs.size(), std::size_t(twoColumns ? 4 : 7));  // I, III, aVL, C1 / every lead
    if (twoColumns) {
        const std::vector<Run_> right = TraceRuns(img, img.width() / 2, img.width());
        QCOMPARE(right.size(), std::size_t(3));  // II, aVR, aVF
        runs.insert(runs.end() - 1, right.begin(), right.end());
    }
    const Run_ c1 = runs.back();
    runs.pop_back();
    for (const Run_& r : runs) {
        const double ratio = static_cast<double>(c1.Height()) / r.Height();
        // The pen's width is in both heights: a little above 0.85.
        QVERIFY2(ratio > 0.82 && ratio < 0.90, qPrintable(QStringLiteral("C1 %1 px against %2 px").arg(c1.Height()).arg(r.Height())));
        QVERIFY2(std::abs((r.right - r.left) - (c1.right - c1.left)) <= 2, "the traces' widths differ");
        QVERIFY(r.Height() > 30);
    }
    // The axes are labelled: millivolts and seconds.
    QVERIFY(text.contains(QLatin1String("mV")));
    QVERIFY(text.contains(QRegularExpression(QStringLiteral("\\b2\\b.*\\bs\\b"), QRegularExpression::DotMatchesEverythingOption)));
}

// The spectrum page shows the band its title names, around the mains
// frequency, not everything up to half the sampling rate.
void TestCheckRecords::pdfSpectrumShowsItsBand()
{
    const int page = PageWith(QStringLiteral("Mains spectrum"));
    QVERIFY(page > 0);
    const QString text = PageText(page);
    QVERIFY2(text.contains(QLatin1String("Mains spectrum 38-62 Hz around 50 Hz")), qPrintable(text));
    for (const char* tick : {"40", "50", "60"})
        QVERIFY2(text.contains(QRegularExpression(QStringLiteral("\\b%1\\b").arg(QLatin1String(tick)))), tick);
    QVERIFY2(!text.contains(QRegularExpression(QStringLiteral("\\b(100|150)\\b"))), qPrintable(text));
    // The filter-off trace (red) rises at 50 Hz, in the middle of the band.
    const QImage img = PageImage(page, 100);
    int top = img.height(), topX = -1, left = img.width(), right = -1;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) {
            const QColor c = img.pixelColor(x, y);
            if (c.red() > 180 && c.green() < 80 && c.blue() < 80) {
                if (y < top) {
                    top = y;
                    topX = x;
                }
                left = std::min(left, x);
                right = std::max(right, x);
            }
        }
    QVERIFY(right > left);
    const double at = static_cast<double>(topX - left) / (right - left);
    QVERIFY2(std::abs(at - 0.5) < 0.03, qPrintable(QString::number(at)));
}

// Each record through every case an output name meets: written only where
// it may be, refused with the name and the reason elsewhere, and nothing
// else on disk changed.
void TestCheckRecords::recordWrittenOrRefused_data()
{
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<int>("record");  // 0 JUnit, 1 JSON, 2 PDF report
    QTest::addColumn<bool>("replace");
    const char* records[3] = {"junit", "json", "report"};
    for (Kind kind : outscene::All())
        for (bool replace : {false, true}) {
            // A file another program made is one of the user's own: with
            // replace it is replaced, as the user asked.
            if (kind == Kind::Raced && replace)
                continue;
            for (int record = 0; record < 3; ++record)
                QTest::newRow(qPrintable(QStringLiteral("%1, %2%3").arg(QLatin1String(outscene::Name(kind)),
                                                                     QLatin1String(records[record]),
                                                                     replace ? QStringLiteral(", replace") : QString())))
                    << kind << record << replace;
        }
}

void TestCheckRecords::recordWrittenOrRefused()
{
    QFETCH(Kind, kind);
    QFETCH(int, record);
    QFETCH(bool, replace);
    outscene::Scene scene;
    const char* names[3] = {"check.xml", "check.json", "check.pdf"};
    const QString skip = scene.Prepare(kind, names[record]);
    if (!skip.isEmpty())
        QSKIP(qPrintable(skip));
    RecordFiles files;
    files.Replace = replace;
    std::string& target = record == 0 ? files.JUnit : record == 1 ? files.Json : files.Report;
    target = scene.Target().toStdString();
    if (kind == Kind::Raced) {
        // Free when the run begins; taken by another program before its end.
        QCOMPARE(CheckRecordFiles(files), QString());
        QVERIFY(scene.Race());
    }
    QString error;
    const bool written = WriteRecords(result_, files, &error);
    const QString wrong = scene.Check(written, replace);
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong + QStringLiteral(" (") + error + u')'));
    if (!written) {
        QVERIFY2(error.startsWith(QStringLiteral("cannot write ") + scene.TargetName()), qPrintable(error));
        return;
    }
    // The whole record: the same bytes as at a plain new name (the PDF
    // holds its time of making, so only its ends are compared).
    const QByteArray bytes = outscene::Take(scene.Target()).bytes;
    if (record < 2) {
        QCOMPARE(bytes, outscene::Take(QFile::encodeName(record == 0 ? junit_ : json_)).bytes);
    } else {
        QVERIFY(bytes.startsWith("%PDF-"));
        QVERIFY(bytes.trimmed().endsWith("%%EOF"));
    }
}

// The records of one run are put in place together: when one cannot be
// written, none is, and an old record at another's name stays as it was.
void TestCheckRecords::recordsTogetherOrNone()
{
    outscene::Scene full;
    const QString skip = full.Prepare(Kind::FullDisk, "check.pdf");
    if (!skip.isEmpty())
        QSKIP(qPrintable(skip));
    QTemporaryDir dir;
    const QByteArray oldJunit = QFile::encodeName(dir.filePath(QStringLiteral("old.xml")));
    QVERIFY(outscene::Scene::WriteFile(oldJunit, "the last run's record\n", 0644));
    const QByteArray newJson = QFile::encodeName(dir.filePath(QStringLiteral("new.json")));
    RecordFiles files;
    files.Replace = true;
    files.JUnit = oldJunit.toStdString();
    files.Json = newJson.toStdString();
    files.Report = full.Target().toStdString();
    QString error;
    QVERIFY(!WriteRecords(result_, files, &error));
    QVERIFY2(error.startsWith(QStringLiteral("cannot write ") + full.TargetName()), qPrintable(error));
    QVERIFY2(error.contains(QLatin1String("no space left on device"), Qt::CaseInsensitive), qPrintable(error));
    QCOMPARE(outscene::Take(oldJunit).bytes, QByteArray("the last run's record\n"));
    QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList{QStringLiteral("old.xml")});
    const QString wrong = full.Check(false, true);
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
}

// Before the first measurement: a name that cannot be written is told at
// once, with the name and the reason.
void TestCheckRecords::targetsCheckedBeforeTheRun_data()
{
    QTest::addColumn<QString>("junit");
    QTest::addColumn<QString>("json");
    QTest::addColumn<QString>("error");
    QTest::newRow("all new") << QStringLiteral("a.xml") << QStringLiteral("a.json") << QString();
    QTest::newRow("not asked for") << QString() << QString() << QString();
    QTest::newRow("no such folder") << QStringLiteral("a.xml") << QStringLiteral("/no/such/dir/x.json")
                                    << QStringLiteral("cannot write /no/such/dir/x.json: ");
    QTest::newRow("one name twice") << QStringLiteral("a.xml") << QStringLiteral("a.xml") << QStringLiteral("named twice");
    QTest::newRow("a device") << QStringLiteral("/dev/full") << QString() << QStringLiteral("cannot write /dev/full: ");
}

void TestCheckRecords::targetsCheckedBeforeTheRun()
{
    QFETCH(QString, junit);
    QFETCH(QString, json);
    QFETCH(QString, error);
    QTemporaryDir dir;
    auto name = [&](const QString& n) {
        return n.isEmpty() ? std::string() : QFile::encodeName(n.startsWith(u'/') ? n : dir.filePath(n)).toStdString();
    };
    RecordFiles files;
    files.JUnit = name(junit);
    files.Json = name(json);
    const QString said = CheckRecordFiles(files);
    if (error.isEmpty())
        QCOMPARE(said, QString());
    else
        QVERIFY2(said.contains(error), qPrintable(said));
    // Checking writes nothing.
    QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
}

QTEST_MAIN(TestCheckRecords)
#include "tst_check_records.moc"
