// tq-check: runs a test plan against a module on a serial port and reports
// pass or fail for every measurement.

#include "CheckOptions.h"
#include "CheckRun.h"
#include "Plan.h"
#include "PortList.h"
#include "QtComPort.h"
#include "Records.h"

#include <QFile>
#include <QGuiApplication>

#include <cstdio>

namespace {

void Out(const QString& text)
{
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout);
    std::fflush(stdout);
}

int Fail(int code, const QString& message)
{
    std::fflush(stdout);
    std::fprintf(stderr, "tq-check: %s\n", message.toLocal8Bit().constData());
    return code;
}

}  // namespace

int main(int argc, char** argv)
{
    // The report is drawn without a screen.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QStringList args = QCoreApplication::arguments();
    args.removeFirst();

    const ParsedCheckOptions parsed = ParseCheckOptions(args);
    if (!parsed.error.isEmpty())
        return Fail(2, parsed.error + QStringLiteral(" (see tq-check --help)"));
    const CheckOptions& opt = parsed.options;
    if (opt.help) {
        Out(CheckUsage());
        return 0;
    }

    CheckPlan plan = DefaultPlan();
    if (!opt.plan.isEmpty()) {
        QFile f(opt.plan);
        if (!f.open(QIODevice::ReadOnly))
            return Fail(2, QStringLiteral("cannot read the plan %1: %2").arg(opt.plan, f.errorString()));
        const PlanParseResult p = ParsePlan(f.readAll());
        if (!p.Error.isEmpty())
            return Fail(2, QStringLiteral("%1: %2").arg(opt.plan, p.Error));
        plan = p.Plan;
    }
    if (opt.printPlan) {
        Out(QString::fromUtf8(PlanToJson(plan)));
        return 0;
    }

    QString error;
    const QString portName = FindPortName(opt.port, &error);
    if (portName.isEmpty())
        return Fail(3, error);
    QtComPort port;
    port.Port = portName;
    try {
        port.Open();
        port.SetDTR(true);
        port.SetRTS(true);
    } catch (const std::exception& e) {
        return Fail(3, QStringLiteral("cannot open port %1: %2").arg(portName, QString::fromLocal8Bit(e.what())));
    }

    // Times in microseconds since the start, on the clock of the arrival stamps.
    const ArrivalStamp start = ArrivalStamp::Now();
    auto sinceStart = [&start](const ArrivalStamp& at) { return (at.monoNs - start.monoNs) / 1000; };
    auto now = [&] { return sinceStart(ArrivalStamp::Now()); };
    CheckRunner runner(port, plan, now);
    runner.OnStep = [](int number, int count, const PlanStep& step) {
        std::fprintf(stderr, "tq-check: step %d of %d: %s\n", number, count, qPrintable(StepName(step.Kind)));
    };
    port.OnReceive = [&](QByteArrayView chunk, const ArrivalStamp& at) { runner.Received(chunk, sinceStart(at)); };
    QObject::connect(&port, &QtComPort::LineLost, [&](const QString& reason) {
        runner.Lost(QStringLiteral("the line to %1 was lost: %2").arg(portName, reason));
    });

    CheckResult result;
    try {
        result = runner.Run();
    } catch (const LinkFailure& e) {
        port.OnReceive = nullptr;
        port.Close();
        return Fail(3, QString::fromLocal8Bit(e.what()));
    }
    port.OnReceive = nullptr;
    port.Close();
    result.Port = portName;
    result.Serial = opt.serial;

    Out(ResultTable(result));
    bool written = true;
    if (!opt.junit.isEmpty() && !WriteJUnit(result, opt.junit, &error))
        written = Fail(2, error) == 0;
    if (!opt.json.isEmpty() && !WriteJson(result, opt.json, &error))
        written = Fail(2, error) == 0;
    if (!opt.report.isEmpty() && !WritePdfReport(result, opt.report, &error))
        written = Fail(2, error) == 0;
    if (!written)
        return 2;
    return result.Passed() ? 0 : 1;
}
