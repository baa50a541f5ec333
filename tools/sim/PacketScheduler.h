#pragma once
// Decides which packets the module sends, and when.

#include "CommandParser.h"
#include "SignalSource.h"
#include "SimFaults.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tqsim {

// Time since the simulator started; injected, so tests need no real clock.
using SimTime = std::chrono::nanoseconds;

struct OutPacket {
    enum class Kind { Data, Pulse, Resp, Status, Ident, Stray };
    Kind kind = Kind::Data;
    std::vector<std::uint8_t> bytes;
};

struct SchedulerOptions {
    std::optional<std::uint64_t> count;  // data packets to send in total
    bool fast = false;                   // data packets as fast as they are taken
    std::optional<double> rate;          // data packets per second instead of the configured rate
    std::uint8_t electrodes = Electrode::All;
    std::string identText = "TQ31900 Simulator V1.0";
    SimFaults faults;  // rate error, dropped packets, stray bytes, no identification, pulse offset
    double statusEverySeconds = 1.0;  // 0: status packets only when asked
    bool powerUpStream = false;       // streaming with the power-on settings from the start
};

// Nothing is sent on its own before the first configuration. From then on:
// data packet k after a configuration at t0 is due at t0 + k/rate (absolute
// times, so the rate does not drift; the rate is the configured one unless
// the options set a pace of their own, which changes only the timing, not the
// samples); pulse, respiration and status packets
// are due at the first configuration and every second after it. A later
// configuration takes effect at once and restarts the data schedule at that
// moment; the 1 Hz packets keep their rhythm.
//
// With a count, data packets stop after that many; the 1 Hz packets go on.
// In fast mode data packets are always due (the caller limits how many it
// takes); the 1 Hz packets still follow the clock.
//
// "q0" and "I" are answered at once (also before any configuration, with the
// power-on settings); "K" starts the calibration signal.
//
// A status cadence other than 1 s puts the status packets on a schedule of
// their own from the first configuration (none with 0). A module that
// streams from power-up behaves as if configured with the power-on settings
// at time 0.
class PacketScheduler {
public:
    // Most data packets one collectDue hands out in fast mode.
    static constexpr std::size_t FastBatch = 256;

    PacketScheduler(SignalSource& source, SchedulerOptions options);

    // Acts on a command; immediate answers are appended to out.
    void handle(const Command& command, SimTime now, std::vector<OutPacket>& out);
    // Appends the packets due at now, in the order of their due times; at
    // most maxData data packets.
    void collectDue(SimTime now, std::vector<OutPacket>& out, std::size_t maxData = SIZE_MAX);
    // When the next packet falls due; nothing before the first configuration.
    std::optional<SimTime> nextDue(SimTime now) const;

    bool configured() const { return configured_; }
    const SimSettings& settings() const { return settings_; }
    std::uint64_t dataPacketsMade() const { return dataMade_; }
    bool countReached() const { return options_.count && dataMade_ >= *options_.count; }

    OutPacket statusPacket() const;
    OutPacket identPacket() const;

private:
    SimTime dataDueAt(std::uint64_t k) const;
    bool dataAllowed() const { return configured_ && !countReached(); }
    OutPacket dataPacket();

    SignalSource& source_;
    SchedulerOptions options_;
    SimSettings settings_{};
    bool configured_ = false;
    SimTime dataAnchor_{};
    std::uint64_t dataIndex_ = 0;  // data packets since the last configuration
    std::uint64_t dataMade_ = 0;   // data packets in total
    SimTime nextPeriodic_{};
    SimTime nextStatus_{};
    std::uint32_t dropLeft_ = 0;  // data packets still to drop in this second
};

}  // namespace tqsim
