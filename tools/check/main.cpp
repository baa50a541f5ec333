// tq-check: runs a test plan against a module on a serial port and reports
// pass or fail for every measurement.

#include "CheckOptions.h"
#include "CheckRun.h"
#include "ModulePort.h"
#include "OutputFile.h"
#include "Plan.h"
#include "PortList.h"
#include "QtComPort.h"
#include "Records.h"
#include "SettingsText.h"
#include "SignalWatch.h"
#include "StdOut.h"
#include "ToolCommandLine.h"

#include <QFile>
#include <QGuiApplication>
#include <QSocketNotifier>

#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>

namespace {

// An existing record of the user's own is replaced, as by a new run.
constexpr bool ReplaceRecords = true;

int Fail(int code, const QString& message)
{
    std::fflush(stdout);
    std::fprintf(stderr, "tq-check: %s\n", message.toLocal8Bit().constData());
    return code;
}

int Fail(int code, const std::string& message)
{
    return Fail(code, QString::fromLocal8Bit(message));
}

QString Name(const std::string& path)
{
    return QFile::decodeName(QByteArray::fromStdString(path));
}

const char* SignalName(int signal)
{
    switch (signal) {
    case SIGINT:
        return "SIGINT";
    case SIGTERM:
        return "SIGTERM";
    case SIGHUP:
        return "SIGHUP";
    }
    return "a signal";
}

QtMessageHandler previousHandler = nullptr;

void QuietRuntimeFolder(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (message.startsWith(QLatin1String("QStandardPaths: XDG_RUNTIME_DIR not set")))
        return;
    if (previousHandler)
        previousHandler(type, context, message);
    else
        std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
}

// --debug: each recording as it is made, and the gaps of each configuration.
void PrintWindow(const Window& w, double gapPeriods)
{
    const double rate = w.Reads.Reads().size() >= 3 ? EnvelopeRate({&w.Reads}, w.Rate()) : 0.0;
    std::fprintf(stderr, "tq-check: window %s: rate %.3f, %zu gaps of %g packets or more, %.2f s%s\n",
                 qPrintable(SettingsToText(w.Settings)), rate, w.GapsAt.size(), gapPeriods, w.Seconds(),
                 w.Settled ? " (enough beats)" : "");
    for (const auto& [us, n] : w.GapsAt)
        std::fprintf(stderr, "tq-check:   gap at %.3f s: %lld\n", static_cast<double>(us - w.BeginUs) / 1e6,
                     static_cast<long long>(n));
}

void PrintTiming(const PacketTiming& timing)
{
    for (const PacketTiming::SegmentGaps& s : timing.Segments) {
        std::fprintf(stderr, "tq-check: %d per second: %.2f s, %zu reads, %zu gaps\n", PacketsPerSecond(s.Of.RateCode),
                     static_cast<double>(s.Of.EndUs - s.Of.BeginUs) / 1e6, s.Reads, s.Gaps.size());
        for (const auto& [us, n] : s.Gaps)
            std::fprintf(stderr, "tq-check:   gap at %.4f s: %lld\n", static_cast<double>(us - s.FirstReadUs) / 1e6,
                         static_cast<long long>(n));
    }
}

}  // namespace

int main(int argc, char** argv)
{
    // Before any thread starts, so that every thread has them blocked.
    std::unique_ptr<toolcli::SignalWatch> watch;
    std::string watchError;
    try {
        watch = std::make_unique<toolcli::SignalWatch>();
    } catch (const std::exception& e) {
        watchError = e.what();
    }
    toolcli::ReportStdoutErrorAtExit("tq-check", CheckNotWritten);

    // The command line first: --help, --version and a mistake need no Qt
    // application (which would print its own complaints on stderr).
    const ParsedCheckOptions parsed = ParseCheckOptions(toolcli::Arguments(argc, argv));
    if (!parsed.error.empty()) {
        std::fputs(toolcli::UsageError("tq-check", parsed.error).c_str(), stderr);
        return CheckBadCommandLine;
    }
    const CheckOptions& opt = parsed.options;
    if (opt.help || opt.version) {
        toolcli::Out(opt.help ? CheckUsage() : toolcli::VersionText("tq-check"));
        const std::string failed = toolcli::StdoutError();
        return failed.empty() ? CheckPassed : Fail(CheckNotWritten, failed);
    }

    CheckPlan plan = DefaultPlan();
    if (!opt.plan.empty()) {
        QFile f(Name(opt.plan));
        if (!f.open(QIODevice::ReadOnly))
            return Fail(CheckBadCommandLine, QStringLiteral("cannot read the plan %1: %2").arg(f.fileName(), f.errorString()));
        const PlanParseResult p = ParsePlan(f.readAll());
        if (!p.Error.isEmpty())
            return Fail(CheckBadCommandLine, QStringLiteral("%1: %2").arg(f.fileName(), p.Error));
        plan = p.Plan;
    }
    if (opt.printPlan) {
        toolcli::Out(PlanToJson(plan).toStdString());
        const std::string failed = toolcli::StdoutError();
        if (!failed.empty())
            return Fail(CheckNotWritten, failed);
        // The plan's duration beside it, not in the JSON a plan file is made
        // from. A step may end sooner, once its measurement has settled.
        double atMost = 0;
        const double seconds = PlanSeconds(plan, &atMost);
        std::fprintf(stderr, "tq-check: the plan takes up to %.0f s (%.0f s when the module answers late)\n",
                     std::ceil(seconds), std::ceil(atMost));
        return CheckPassed;
    }

    // Every record is checked before the first measurement, not after it.
    RecordFiles records;
    records.JUnit = opt.junit;
    records.Json = opt.json;
    records.Report = opt.report;
    records.Replace = ReplaceRecords;
    if (const QString why = CheckRecordFiles(records); !why.isEmpty())
        return Fail(CheckNotWritten, why);
    if (!watch)
        return Fail(CheckLinkFailed, watchError);

    // Only the PDF report is drawn, without a screen, and needs the window
    // system's layer; a run without it takes the plain application.
    std::unique_ptr<QCoreApplication> app;
    if (opt.report.empty()) {
        app = std::make_unique<QCoreApplication>(argc, argv);
    } else {
        if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        // The layer looks for a display server's socket in the runtime
        // folder and warns where the session sets none (as root, in a
        // service); the report never uses that folder.
        previousHandler = qInstallMessageHandler(QuietRuntimeFolder);
        app = std::make_unique<QGuiApplication>(argc, argv);
        qInstallMessageHandler(previousHandler);
    }

    QString error;
    const QString portName = FindPortName(opt.port, &error);
    if (portName.isEmpty())
        return Fail(CheckLinkFailed, error);
    QtComPort port;
    port.Port = portName;
    if (const QString why = OpenModulePort(port); !why.isEmpty())
        return Fail(CheckLinkFailed, QStringLiteral("cannot open port %1: %2").arg(portName, why));

    // Times in microseconds since the start, on the clock of the arrival stamps.
    const ArrivalStamp start = ArrivalStamp::Now();
    auto sinceStart = [&start](const ArrivalStamp& at) { return (at.monoNs - start.monoNs) / 1000; };
    auto now = [&] { return sinceStart(ArrivalStamp::Now()); };
    CheckRunner runner(port, plan, now);
    runner.OnStep = [](int number, int count, const PlanStep& step) {
        std::fprintf(stderr, "tq-check: step %d of %d: %s\n", number, count, qPrintable(StepName(step.Kind)));
    };
    if (opt.debug) {
        runner.OnWindow = PrintWindow;
        runner.OnTiming = PrintTiming;
    }
    port.OnReceive = [&](QByteArrayView chunk, const ArrivalStamp& at) { runner.Received(chunk, sinceStart(at)); };
    QObject::connect(&port, &QtComPort::LineLost, [&](const QString& reason) {
        runner.Lost(QStringLiteral("the line to %1 was lost: %2").arg(portName, reason));
    });

    // Ctrl+C, SIGTERM or SIGHUP ends the run through the same path as a lost
    // line: the port is closed, which releases its lock file.
    int stoppedBy = 0;
    QSocketNotifier signalNotifier(watch->fd(), QSocketNotifier::Read);
    QObject::connect(&signalNotifier, &QSocketNotifier::activated, [&] {
        const int signal = watch->take();
        if (!signal || stoppedBy)
            return;
        stoppedBy = signal;
        runner.Abort(QStringLiteral("ended by %1; the check is incomplete").arg(QLatin1String(SignalName(signal))));
    });

    // The table and every record, of a whole run or of one ended early
    // (what was measured, the rest as errors with the reason), so that a
    // failed unit's record is kept.
    auto record = [&](CheckResult result) {
        result.Port = portName;
        result.Serial = opt.serial;
        toolcli::Out(ResultTable(result).toStdString());
        bool written = true;
        const std::string outFailed = toolcli::StdoutError();
        if (!outFailed.empty())
            written = Fail(CheckNotWritten, outFailed) == 0;
        if (!WriteRecords(result, records, &error))
            written = Fail(CheckNotWritten, error) == 0;
        return written;
    };

    CheckResult result;
    try {
        result = runner.Run();
    } catch (const LinkFailure& e) {
        port.OnReceive = nullptr;
        port.Close();
        const int code = Fail(CheckLinkFailed, QString::fromLocal8Bit(e.what()));
        // A failed write ends the run without a reason kept by the runner yet.
        if (!runner.EndedEarly())
            runner.Abort(QString::fromLocal8Bit(e.what()));
        if (const std::optional<CheckResult> partial = runner.Partial(); partial && !record(*partial))
            return CheckNotWritten;
        return stoppedBy ? 128 + stoppedBy : code;
    }
    port.OnReceive = nullptr;
    port.Close();
    if (!record(result))
        return CheckNotWritten;
    if (stoppedBy)
        return 128 + stoppedBy;
    return result.Passed() ? CheckPassed : CheckFailed;
}
