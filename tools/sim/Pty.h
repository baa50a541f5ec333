#pragma once
// The operating-system side of the simulator: the pseudo-terminal, the
// port link to it and the termination signals.

#include "SignalWatch.h"

#include <string>

namespace tqsim {

// The serving loops' waits: a retry after the master reported a hang-up (the
// host closed the port), and the longest sleep between two looks.
inline constexpr int HangUpRetryMs = 50;
inline constexpr int MaxWaitMs = 1000;

// A pseudo-terminal whose slave end stands in for the module's serial port.
// The master is non-blocking. The slave is opened here too and kept open, in
// raw mode, so the master does not report a hang-up while the program has the
// port closed. The slave is also watched for opens by other processes.
class Pty {
public:
    Pty();  // throws std::runtime_error
    ~Pty();
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;

    int master() const { return master_; }
    const std::string& slavePath() const { return slavePath_; }

    // Readable when someone has opened the slave since the last takeOpened.
    int openWatch() const { return watch_; }
    // Consumes the open notifications; true if there were any.
    bool takeOpened();
    // Drops what was written to the port and not yet read.
    void discardUnread();

private:
    int master_ = -1;
    int slave_ = -1;
    int watch_ = -1;
    std::string slavePath_;
};

// A symbolic link PATH -> /dev/pts/N, removed again by the destructor if it
// still points there. A link already at PATH is replaced only when it is a
// stale one: a link to a pseudo-terminal that no longer exists.
class PortLink {
public:
    PortLink(std::string path, std::string target);  // throws std::runtime_error
    ~PortLink();
    PortLink(const PortLink&) = delete;
    PortLink& operator=(const PortLink&) = delete;

    const std::string& path() const { return path_; }

private:
    std::string path_;
    std::string target_;
};

// The termination signals, watched as by every companion tool.
using toolcli::SignalWatch;

}  // namespace tqsim
