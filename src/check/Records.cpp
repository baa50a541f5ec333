#include "Records.h"

#include "SettingsText.h"

#include <QFile>
#include <QSysInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QXmlStreamWriter>

namespace {

bool Save(const QString& path, const QByteArray& bytes, QString* error)
{
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size() || !f.commit()) {
        *error = QStringLiteral("cannot write %1: %2").arg(path, f.errorString());
        return false;
    }
    return true;
}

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

}  // namespace

QString VerdictLine(const CheckResult& r)
{
    const Tally t = Count(r.Measurements);
    return QStringLiteral("%1: %2 measurements, %3 failed, %4 errors")
        .arg(t.Failures + t.Errors == 0 ? QStringLiteral("PASS") : QStringLiteral("FAIL"))
        .arg(t.Tests)
        .arg(t.Failures)
        .arg(t.Errors);
}

QString ResultTable(const CheckResult& r)
{
    qsizetype wName = 11, wValue = 5, wLimit = 6;
    for (const Measurement& m : r.Measurements) {
        wName = std::max(wName, m.Name.size());
        wValue = std::max(wValue, m.ValueText().size());
        wLimit = std::max(wLimit, m.LimitText().size());
    }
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

bool WriteJUnit(const CheckResult& r, const QString& path, QString* error)
{
    QByteArray bytes;
    QXmlStreamWriter x(&bytes);
    x.setAutoFormatting(true);
    x.writeStartDocument();
    const Tally t = Count(r.Measurements);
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
    property(QStringLiteral("identification"), r.Identification.value_or(QString()));
    x.writeEndElement();
    for (const Measurement& m : r.Measurements) {
        x.writeStartElement(QStringLiteral("testcase"));
        x.writeAttribute(QStringLiteral("name"), m.Name);
        x.writeAttribute(QStringLiteral("classname"), QStringLiteral("tq-check.") + Group(m.Name));
        x.writeAttribute(QStringLiteral("time"), QStringLiteral("0"));
        const QString detail = QStringLiteral("value: %1\nlimits: %2\n").arg(m.ValueText(), m.LimitText());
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
    return Save(path, bytes, error);
}

bool WriteJson(const CheckResult& r, const QString& path, QString* error)
{
    QJsonObject o;
    o.insert(QLatin1String("program"), QStringLiteral("tq-check"));
    o.insert(QLatin1String("port"), r.Port);
    o.insert(QLatin1String("serial"), r.Serial);
    o.insert(QLatin1String("identification"), r.Identification ? QJsonValue(*r.Identification) : QJsonValue());
    o.insert(QLatin1String("start"), Iso(r.Start));
    o.insert(QLatin1String("end"), Iso(r.End));
    o.insert(QLatin1String("seconds"), Seconds(r));
    const Tally t = Count(r.Measurements);
    o.insert(QLatin1String("verdict"), t.Failures + t.Errors == 0 ? QStringLiteral("pass") : QStringLiteral("fail"));
    o.insert(QLatin1String("tests"), t.Tests);
    o.insert(QLatin1String("failures"), t.Failures);
    o.insert(QLatin1String("errors"), t.Errors);
    o.insert(QLatin1String("plan"), QJsonDocument::fromJson(PlanToJson(r.Plan)).object());
    QJsonArray ms;
    for (const Measurement& m : r.Measurements) {
        QJsonObject j;
        j.insert(QLatin1String("name"), m.Name);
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
        j.insert(QLatin1String("outcome"), OutcomeText(m.Result).toLower());
        if (!m.Why.isEmpty())
            j.insert(QLatin1String("why"), m.Why);
        ms.append(j);
    }
    o.insert(QLatin1String("measurements"), ms);
    const LinkCounts& c = r.Counts;
    QJsonObject link;
    link.insert(QLatin1String("bytes"), static_cast<double>(c.Bytes));
    link.insert(QLatin1String("chunks"), static_cast<double>(c.Chunks));
    for (int k = 0; k < PacketKindCount; ++k)
        link.insert(QLatin1String(PacketKindName(static_cast<PacketKind>(k))),
                    static_cast<double>(c.Packets[static_cast<std::size_t>(k)]));
    link.insert(QLatin1String("stray_bytes"), static_cast<double>(c.StrayBytes));
    o.insert(QLatin1String("link"), link);
    return Save(path, QJsonDocument(o).toJson(QJsonDocument::Indented), error);
}
