// tq-sim: a TQ31900 module on a pseudo-terminal, for trying and testing the
// monitor program without the hardware.

#include "PacketScheduler.h"
#include "Pty.h"
#include "ReplayCapture.h"
#include "Replayer.h"
#include "SignalSource.h"
#include "StdOut.h"
#include "ToolCommandLine.h"
#include "SimOptions.h"
#include "Simulator.h"

#include <cstdio>
#include <exception>
#include <memory>
#include <random>

using namespace tqsim;

namespace {

// The line that says the port is ready, which scripts wait for. When it
// cannot be written nobody learns the port: said on stderr, and the run ends.
bool readyLine(const PortLink& link, const Pty& pty)
{
    toolcli::Out("tq-sim: " + link.path() + " -> " + pty.slavePath() + "\n");
    const std::string failed = toolcli::StdoutError();
    if (!failed.empty())
        std::fprintf(stderr, "tq-sim: %s\n", failed.c_str());
    return failed.empty();
}

// --replay: the capture is read whole before the port appears.
int replayCapture(const SimOptions& opt)
{
    ReplayData data;
    std::string error, warning;
    if (!LoadReplay(opt.replay, data, error, &warning)) {
        std::fprintf(stderr, "tq-sim: %s\n", error.c_str());
        return 1;
    }
    if (!warning.empty())
        std::fprintf(stderr, "tq-sim: %s\n", warning.c_str());
    try {
        SignalWatch signals;
        Pty pty;
        PortLink link(opt.link, pty.slavePath());
        ReplaySchedule schedule(std::move(data), opt.fast);
        if (!readyLine(link, pty))
            return 1;
        Replayer replayer(pty, signals.fd(), schedule);
        return replayer.run();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tq-sim: %s\n", e.what());
        return 1;
    }
}

}  // namespace

int main(int argc, char** argv)
{
    const ParsedOptions parsed = ParseSimOptions(std::vector<std::string>(argv + 1, argv + argc));
    if (!parsed.error.empty()) {
        std::fputs(toolcli::UsageError("tq-sim", parsed.error).c_str(), stderr);
        return toolcli::UsageExitCode;
    }
    const SimOptions& opt = parsed.options;
    if (opt.help || opt.version) {
        toolcli::Out(opt.help ? SimUsage() : toolcli::VersionText("tq-sim"));
        const std::string failed = toolcli::StdoutError();
        if (failed.empty())
            return 0;
        std::fprintf(stderr, "tq-sim: %s\n", failed.c_str());
        return 1;
    }
    // Whatever else goes to stdout (the end of a replay): a lost write is said and
    // ends the program with status 1.
    toolcli::ReportStdoutErrorAtExit("tq-sim", 1);

    if (!opt.replay.empty())
        return replayCapture(opt);

    try {
        // Signals first: one arriving during the set-up still ends the
        // simulator through the normal path, which removes the link.
        SignalWatch signals;
        // The record's name is checked before the port appears: nobody
        // starts reading a simulator that cannot keep its record.
        std::unique_ptr<SimRecord> record;
        if (!opt.record.empty()) {
            record = std::make_unique<SimRecord>();
            if (!record->Open(opt.record)) {
                std::fprintf(stderr, "tq-sim: %s\n", record->Error().c_str());
                return 1;
            }
        }
        Pty pty;
        PortLink link(opt.link, pty.slavePath());

        SignalOptions signalOptions;
        signalOptions.heartRate = opt.heartRate;
        signalOptions.seed = opt.seed ? *opt.seed : std::random_device{}();
        signalOptions.mainsHz = opt.mainsHz;
        signalOptions.faults = opt.faults;
        signalOptions.variety = opt.variety;
        SignalSource source(signalOptions);

        SchedulerOptions schedulerOptions;
        schedulerOptions.count = opt.count;
        schedulerOptions.fast = opt.fast;
        schedulerOptions.rate = opt.rate;
        schedulerOptions.electrodes = opt.electrodes;
        schedulerOptions.faults = opt.faults;
        schedulerOptions.statusEverySeconds = opt.variety.statusEverySeconds;
        schedulerOptions.powerUpStream = opt.variety.powerUpStream;
        PacketScheduler scheduler(source, schedulerOptions);

        if (!readyLine(link, pty))
            return 1;

        Simulator simulator(pty, signals.fd(), scheduler, opt.fast, record.get(), opt.variety.burstMs);
        const int code = simulator.run();
        // Ended by a signal or with the count complete: the record is put
        // in place; a write that failed ends the program with status 1.
        if (record && !record->Complete()) {
            if (code == 0)
                std::fprintf(stderr, "tq-sim: %s\n", record->Error().c_str());
            return 1;
        }
        return code;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tq-sim: %s\n", e.what());
        return 1;
    }
}
