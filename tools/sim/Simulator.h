#pragma once
// The simulator's main loop: reads commands from the pseudo-terminal,
// writes the packets due, until a termination signal arrives.

#include "CommandParser.h"
#include "OutputQueue.h"
#include "PacketScheduler.h"
#include "Pty.h"
#include "SimRecord.h"

#include <chrono>
#include <cstdio>

namespace tqsim {

class Simulator {
public:
    // record: where the data packets sent go, or nullptr. burstMs > 0: the
    // bytes are held and written together once every burstMs, as a
    // USB-serial adapter delivers them.
    Simulator(Pty& pty, int signalFd, PacketScheduler& scheduler, bool fast, SimRecord* record,
              double burstMs = 0.0);

    // Runs until a signal arrives on signalFd, the port fails or the record
    // cannot be written; returns the process exit code.
    int run();

private:
    SimTime now() const;
    void produce();
    bool writePending();
    void readCommands();
    int pollTimeoutMs() const;
    void packetSent(const OutPacket& packet);
    void portOpened();
    bool mayWrite();

    Pty& pty_;
    int master_;
    int signals_;
    PacketScheduler& scheduler_;
    bool fast_;
    SimRecord* record_;
    CommandParser parser_;
    OutputQueue queue_;
    std::chrono::steady_clock::time_point start_;
    bool hungUp_ = false;  // nobody has the port open: wait before trying again
    std::uint64_t dataSent_ = 0;
    SimTime burst_{0};      // 0: no bursts
    SimTime nextBurst_{0};  // the next moment the held bytes go out
    bool burstOpen_ = false;  // a burst is being written
};

}  // namespace tqsim
