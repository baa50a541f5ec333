#pragma once
// The real tq-sim for the process tests: started on a link of the test's
// choosing, and its port opened as the program opens it (raw).

#include "RawPort.h"
#include "TestProgram.h"

namespace simtest {

constexpr int StartTimeoutMs = testsupport::ProgramStartMs;

// A running tq-sim, killed if a test leaves it behind.
struct Sim : testsupport::Program {
    Sim() { endSignal = SIGKILL; }

    // Starts the simulator and waits for its ready line.
    bool start(const QStringList& args)
    {
        return startReady(QStringLiteral(TQ_SIM_BINARY), args, testsupport::SimReadyLine(), StartTimeoutMs);
    }

    bool signalAndWait(int sig)
    {
        signal(sig);
        return process.waitForFinished(StartTimeoutMs);
    }
};

// The port as the program opens it: the slave end, raw.
using Port = testsupport::RawPort;

}  // namespace simtest
