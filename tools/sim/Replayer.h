#pragma once
// tq-sim --replay: the main loop that plays a capture back on the
// pseudo-terminal, until a termination signal arrives.

#include "CommandParser.h"
#include "Pty.h"
#include "ReplaySchedule.h"

#include <chrono>

namespace tqsim {

// The replay starts when the host sends a configuration command, as the
// simulator starts sending then; later commands are read and ignored. When a
// program opens the port, what it had not read before is dropped. Once every
// byte has been written, one line "tq-sim: replay finished: N bytes in M
// chunks" goes to stdout; the port stays until the signal.
class Replayer {
public:
    Replayer(Pty& pty, int signalFd, ReplaySchedule& schedule);
    int run();

private:
    SimTime now() const;
    bool writeDue();
    void readCommands();
    int pollTimeoutMs() const;

    Pty& pty_;
    int master_;
    int signals_;
    ReplaySchedule& schedule_;
    CommandParser parser_;
    std::chrono::steady_clock::time_point start_;
    bool hungUp_ = false;
    bool blocked_ = false;  // the port takes no more for now
    bool announced_ = false;
};

}  // namespace tqsim
