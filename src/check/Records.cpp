/*
 * Turns a finished check result into a text table, JUnit XML and JSON, and puts the files asked
 * for on the disk. The builders only read the result and return their contents; JUnit and JSON
 * split the measurements the same way, into judged ones, which are counted, and plain values,
 * which are not. WriteRecords repeats the check of the names, fills one output group record by
 * record and commits it once at the end. Any failure before that discards the group, so a run
 * leaves a full set of records or none of them.
 */
#include "Records.h"

#include "OutputFile.h"
#include "SettingsText.h"

#include <QFile>
#include <QSysInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QXmlStreamWriter>

#include <array>

namespace {

QString Iso(const QDateTime& t)
{
    return t.toString(Qt::ISODateWithMs);
}

double Seconds(const CheckResult& r)
{
    return static_cast<double>(r.Start.msecsTo(r.End)) / 1000.0;
}

// The group of a measurement: its name up to the first dot.
QString Group(const QString& name)
{
    return name.section(u'.', 0, 0);
}

// The judged measurements: the tests.
std::vector<Measurement> Judged(const CheckResult& r)
{
    std::vector<Measurement> out;
    for (const Measurement& m : r.Measurements)
        if (m.Judged())
            out.push_back(m);
    return out;
}

// A value as a reader sees it: "118 counts", or a text, with its detail.
QString ValueWithDetail(const Measurement& m)
{
    QString s = m.ValueText();
    if (m.Value && !m.Text.isEmpty())
        s += QLatin1String(" (") + m.Text + u')';
    return s;
}

// File names are kept as the bytes of the command line and decoded for messages only; the files
// themselves are opened by the undecoded name.
QString Name(const std::string& path)
{
    return QFile::decodeName(QByteArray::fromStdString(path));
}

}  // namespace

QString VerdictLine(const CheckResult& r)
{
    // An error fails the run just as a failure does: 0 failed and 1 errors reads FAIL.
    const Tally t = Count(r.Measurements);
    return QStringLiteral("%1: %2 measurements, %3 failed, %4 errors")
        .arg(t.Failures + t.Errors == 0 ? QStringLiteral("PASS") : QStringLiteral("FAIL"))
        .arg(t.Tests)
        .arg(t.Failures)
        .arg(t.Errors);
}

QString ResultTable(const CheckResult& r)
{
    // The widths start at the lengths of the headings (MEASUREMENT has 11 letters), so the columns
    // line up even when the values are shorter or there are no measurements. The lambda below
    // takes the widths by reference, so they must be final before the first line is built.
    qsizetype wName = 11, wValue = 5, wLimit = 6;
    for (const Measurement& m : r.Measurements) {
        wName = std::max(wName, m.Name.size());
        wValue = std::max(wValue, m.ValueText().size());
        wLimit = std::max(wLimit, m.LimitText().size());
    }
    // The outcome is the last column and is not padded; the reason, when there is one, follows it
    // directly in brackets.
    auto line = [&](const QString& a, const QString& b, const QString& c, const QString& d, const QString& why) {
        QString s = a.leftJustified(wName) + QLatin1String("  ") + b.leftJustified(wValue) + QLatin1String("  ")
            + c.leftJustified(wLimit) + QLatin1String("  ") + d;
        if (!why.isEmpty())
            s += QLatin1String("  (") + why + u')';
        return s + u'\n';
    };
    QString out = line(QStringLiteral("MEASUREMENT"), QStringLiteral("VALUE"), QStringLiteral("LIMITS"),
                       QStringLiteral("RESULT"), QString());
    for (const Measurement& m : r.Measurements)
        out += line(m.Name, m.ValueText(), m.LimitText(), OutcomeText(m.Result),
                    m.Result == Outcome::Pass ? QString() : m.Why);
    return out + VerdictLine(r) + u'\n';
}

QByteArray JUnitXml(const CheckResult& r)
{
    QByteArray bytes;
    QXmlStreamWriter x(&bytes);
    x.setAutoFormatting(true);
    x.writeStartDocument();
    // The totals come from the same filtered list that the testcase loop walks, so values written
    // as properties do not enter them.
    const std::vector<Measurement> tests = Judged(r);
    const Tally t = Count(tests);
    const QString time = QString::number(Seconds(r), 'f', 3);
    x.writeStartElement(QStringLiteral("testsuites"));
    x.writeAttribute(QStringLiteral("name"), QStringLiteral("tq-check"));
    x.writeAttribute(QStringLiteral("tests"), QString::number(t.Tests));
    x.writeAttribute(QStringLiteral("failures"), QString::number(t.Failures));
    x.writeAttribute(QStringLiteral("errors"), QString::number(t.Errors));
    x.writeAttribute(QStringLiteral("time"), time);
    x.writeStartElement(QStringLiteral("testsuite"));
    x.writeAttribute(QStringLiteral("name"), QStringLiteral("module check: ") + r.Plan.Name);
    x.writeAttribute(QStringLiteral("tests"), QString::number(t.Tests));
    x.writeAttribute(QStringLiteral("failures"), QString::number(t.Failures));
    x.writeAttribute(QStringLiteral("errors"), QString::number(t.Errors));
    x.writeAttribute(QStringLiteral("skipped"), QStringLiteral("0"));
    x.writeAttribute(QStringLiteral("time"), time);
    // This needs Start in UTC: its ISO text then ends in Z, and that one character is cut
    // (10:20:30Z becomes 10:20:30). A local time has no such suffix and would lose its last digit
    // of the seconds.
    x.writeAttribute(QStringLiteral("timestamp"), r.Start.toString(Qt::ISODate).chopped(1));  // no zone: UTC
    x.writeAttribute(QStringLiteral("hostname"), QSysInfo::machineHostName());
    x.writeStartElement(QStringLiteral("properties"));
    auto property = [&x](const QString& name, const QString& value) {
        x.writeStartElement(QStringLiteral("property"));
        x.writeAttribute(QStringLiteral("name"), name);
        x.writeAttribute(QStringLiteral("value"), value);
        x.writeEndElement();
    };
    property(QStringLiteral("port"), r.Port);
    property(QStringLiteral("serial"), r.Serial);
    // No identification is written as an empty property here; the JSON record keeps the difference
    // and writes null.
    property(QStringLiteral("identification"), r.Identification.value_or(QString()));
    // A value without a limit is no test: it is kept as a property.
    for (const Measurement& m : r.Measurements)
        if (!m.Judged())
            property(m.Name, ValueWithDetail(m));
    x.writeEndElement();
    for (const Measurement& m : tests) {
        x.writeStartElement(QStringLiteral("testcase"));
        x.writeAttribute(QStringLiteral("name"), m.Name);
        x.writeAttribute(QStringLiteral("classname"), QStringLiteral("tq-check.") + Group(m.Name));
        // The duration of the run stands on the two suite elements; a single case carries none.
        x.writeAttribute(QStringLiteral("time"), QStringLiteral("0"));
        // The two-argument arg replaces both places in one pass, so a %2 inside a value's text
        // stays as it is. Two chained calls would put the limits there.
        const QString detail = QStringLiteral("value: %1\nlimits: %2\n").arg(m.ValueText(), m.LimitText());
        // A failure is a value that missed its limit, an error one that could not be measured. Any
        // other outcome counts as passed and keeps its value and limits as plain output.
        if (m.Result == Outcome::Fail) {
            x.writeStartElement(QStringLiteral("failure"));
            x.writeAttribute(QStringLiteral("message"), m.Why);
            x.writeAttribute(QStringLiteral("type"), QStringLiteral("limit"));
            x.writeCharacters(detail);
            x.writeEndElement();
        } else if (m.Result == Outcome::Error) {
            x.writeStartElement(QStringLiteral("error"));
            x.writeAttribute(QStringLiteral("message"), m.Why);
            x.writeAttribute(QStringLiteral("type"), QStringLiteral("unmeasured"));
            x.writeCharacters(detail);
            x.writeEndElement();
        } else {
            x.writeTextElement(QStringLiteral("system-out"), detail);
        }
        x.writeEndElement();
    }
    x.writeEndElement();
    x.writeEndElement();
    x.writeEndDocument();
    return bytes;
}

QByteArray JsonRecord(const CheckResult& r)
{
    // QJsonObject sorts its keys, so the order of the inserts does not show in the file. Only the
    // measurements array keeps the order of the result.
    QJsonObject o;
    o.insert(QLatin1String("program"), QStringLiteral("tq-check"));
    o.insert(QLatin1String("port"), r.Port);
    o.insert(QLatin1String("serial"), r.Serial);
    o.insert(QLatin1String("identification"), r.Identification ? QJsonValue(*r.Identification) : QJsonValue());
    o.insert(QLatin1String("start"), Iso(r.Start));
    o.insert(QLatin1String("end"), Iso(r.End));
    o.insert(QLatin1String("seconds"), Seconds(r));
    const Tally t = Count(Judged(r));
    o.insert(QLatin1String("verdict"), t.Failures + t.Errors == 0 ? QStringLiteral("pass") : QStringLiteral("fail"));
    o.insert(QLatin1String("tests"), t.Tests);
    o.insert(QLatin1String("failures"), t.Failures);
    o.insert(QLatin1String("errors"), t.Errors);
    // The plan's JSON text is parsed again so that it nests as an object instead of standing as
    // one quoted string.
    o.insert(QLatin1String("plan"), QJsonDocument::fromJson(PlanToJson(r.Plan)).object());
    // Judged measurements with their outcome, limits and reason; values
    // without a limit as fields with their unit.
    QJsonArray ms;
    QJsonObject values;
    for (const Measurement& m : r.Measurements) {
        QJsonObject j;
        if (!m.Judged()) {
            if (m.Value)
                j.insert(QLatin1String("value"), *m.Value);
            if (!m.Text.isEmpty())
                j.insert(QLatin1String("text"), m.Text);
            if (!m.Unit.isEmpty())
                j.insert(QLatin1String("unit"), m.Unit);
            // Values are keyed by name, so a second one of the same name would replace the first.
            // Judged measurements go into an array, where both would stay.
            values.insert(m.Name, j);
            continue;
        }
        j.insert(QLatin1String("name"), m.Name);
        // A field that is not set is left out, not written as null or 0. The tests ask whether a
        // limit is present, so a minimum of 0 is still written.
        if (m.Value)
            j.insert(QLatin1String("value"), *m.Value);
        if (!m.Text.isEmpty())
            j.insert(QLatin1String("text"), m.Text);
        if (!m.Unit.isEmpty())
            j.insert(QLatin1String("unit"), m.Unit);
        if (m.Min)
            j.insert(QLatin1String("min"), *m.Min);
        if (m.Max)
            j.insert(QLatin1String("max"), *m.Max);
        if (m.Expected)
            j.insert(QLatin1String("expected"), *m.Expected);
        if (!m.Pattern.isEmpty())
            j.insert(QLatin1String("pattern"), m.Pattern);
        j.insert(QLatin1String("limits"), m.LimitText());
        j.insert(QLatin1String("outcome"), OutcomeText(m.Result).toLower());
        if (!m.Why.isEmpty())
            j.insert(QLatin1String("reason"), m.Why);
        ms.append(j);
    }
    o.insert(QLatin1String("measurements"), ms);
    o.insert(QLatin1String("values"), values);
    const LinkCounts& c = r.Counts;
    QJsonObject link;
    // JSON numbers are doubles here, which hold whole counts exactly up to 2 to the power of 53.
    link.insert(QLatin1String("bytes"), static_cast<double>(c.Bytes));
    link.insert(QLatin1String("chunks"), static_cast<double>(c.Chunks));
    // The packet kinds share this object with bytes, chunks and stray_bytes, so no kind may be
    // named like one of these: the later insert would replace the earlier.
    for (int k = 0; k < PacketKindCount; ++k)
        link.insert(QLatin1String(PacketKindName(static_cast<PacketKind>(k))),
                    static_cast<double>(c.Packets[static_cast<std::size_t>(k)]));
    link.insert(QLatin1String("stray_bytes"), static_cast<double>(c.StrayBytes));
    o.insert(QLatin1String("link"), link);
    return QJsonDocument(o).toJson(QJsonDocument::Indented);
}

QString CheckRecordFiles(const RecordFiles& files)
{
    std::vector<std::string> names;
    for (const std::string* name : {&files.JUnit, &files.Json, &files.Report})
        if (!name->empty())
            names.push_back(*name);
    // The names are checked as one group, not one by one. A reason that begins with "out.xml: "
    // loses these 9 characters below, so that the name is decoded as a file name and only the rest
    // as local text.
    const std::string why = OutputGroup().Check(names, files.Replace);
    if (why.empty())
        return QString();
    // "NAME: reason"
    for (const std::string& name : names)
        if (why.compare(0, name.size() + 2, name + ": ") == 0)
            return QStringLiteral("cannot write %1: %2").arg(Name(name), QString::fromLocal8Bit(why.substr(name.size() + 2)));
    // A reason that starts with none of the names is passed on whole.
    return QStringLiteral("cannot write %1").arg(QString::fromLocal8Bit(why));
}

bool WriteRecords(const CheckResult& r, const RecordFiles& files, QString* error)
{
    // A run may lie between the caller's own check and this one, and the files may have changed
    // meanwhile. The error pointer must not be null: every failing path writes through it, while
    // success leaves it untouched.
    const QString refused = CheckRecordFiles(files);
    if (!refused.isEmpty()) {
        *error = refused;
        return false;
    }
    OutputGroup group;
    // Drops the records already finished along with the one that failed, and returns false so that
    // callers can return its result directly.
    auto failed = [&](const std::string& name, const std::string& why) {
        group.Discard();
        *error = QStringLiteral("cannot write %1: %2").arg(Name(name), QString::fromLocal8Bit(why));
        return false;
    };
    std::string why;
    // Pairs each name with the function that makes its contents; the function is called only for a
    // record asked for, once its file has been added.
    for (const auto& [name, bytes] : std::array<std::pair<const std::string*, QByteArray (*)(const CheckResult&)>, 2>{
             {{&files.JUnit, &JUnitXml}, {&files.Json, &JsonRecord}}}) {
        if (name->empty())
            continue;
        OutputFile* f = group.Add(*name, files.Replace, &why);
        if (!f)
            return failed(*name, why);
        if (!f->Write(bytes(r)))
            return failed(*name, f->Error());
    }
    if (!files.Report.empty()) {
        OutputFile* f = group.Add(files.Report, files.Replace, &why);
        if (!f)
            return failed(files.Report, why);
        // The report is drawn straight into its output file through this device, while the other
        // two are built in memory first.
        OutputFileDevice device(*f);
        QString drawError;
        // The file's own error is preferred, because a failed write (a full disk) also makes the
        // drawing fail and is the real cause. Then comes the drawing's reason, and last the
        // device's.
        if (!device.open(QIODevice::WriteOnly) || !DrawPdfReport(r, &device, &drawError))
            return failed(files.Report, !f->Error().empty() ? f->Error()
                                          : drawError.isEmpty() ? device.errorString().toStdString()
                                                                : drawError.toStdString());
        // Closed before Failed is asked, so that an error met while closing still stops the
        // commit.
        device.close();
        if (device.Failed())
            return failed(files.Report, f->Error());
    }
    std::string commitError;
    // The only commit, after the last record is complete: committing inside the loop could leave
    // the XML in place when the PDF fails.
    if (!group.Commit(&commitError)) {
        // "NAME: reason" from the group, the name as given.
        *error = QStringLiteral("cannot write %1").arg(QString::fromLocal8Bit(commitError));
        return false;
    }
    return true;
}
