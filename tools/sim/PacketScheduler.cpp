/*
 * Merges up to three schedules into one ordered packet stream: data, the one-second packets and,
 * with a cadence of its own, status. handle changes the settings and anchors the schedules,
 * collectDue hands out what has fallen due, and nextDue tells the caller when to come back. Time
 * comes in only through the now arguments. Each data packet draws one sample from the signal
 * source, so the signal advances with the packets made, not with the clock.
 */
#include "PacketScheduler.h"

#include <algorithm>
#include <cmath>

namespace tqsim {

using namespace std::chrono_literals;

PacketScheduler::PacketScheduler(SignalSource& source, SchedulerOptions options)
    : source_(source)
    , options_(std::move(options))
{
    if (options_.powerUpStream) {
        std::vector<OutPacket> none;
        // Configure appends no packets, so the throwaway vector stays empty.
        handle(Command{Command::Kind::Configure, SimSettings{}}, SimTime{0}, none);
    }
}

namespace {

// Exactly 1.0 means status goes out with the pulse and respiration packets; any other value, 0
// included, takes it out of that group.
bool ownStatusCadence(const SchedulerOptions& o)
{
    return o.statusEverySeconds != 1.0;
}

SimTime secondsToTime(double s)
{
    return SimTime(static_cast<SimTime::rep>(std::llround(s * 1e9)));
}

}  // namespace

void PacketScheduler::handle(const Command& command, SimTime now, std::vector<OutPacket>& out)
{
    switch (command.kind) {
    case Command::Kind::Configure:
        settings_ = command.settings;
        // Only the first configuration starts these two schedules; restarting them later would
        // shift the rhythm of the one-second packets.
        if (!configured_) {
            nextPeriodic_ = now;
            nextStatus_ = now;
        }
        configured_ = true;
        dataAnchor_ = now;
        // dataMade_ is left alone here, so a packet count runs on across configurations while the
        // due times start again from k = 0.
        dataIndex_ = 0;
        break;
    case Command::Kind::Electrodes:
        out.push_back(statusPacket());
        break;
    case Command::Kind::Calibrate:
        source_.startCalibration();
        break;
    case Command::Kind::Identify:
        if (!options_.faults.noIdentify)
            out.push_back(identPacket());
        break;
    }
}

// Works from the anchor each time, so rounding down never adds up: at 300 packets per second, k =
// 1 is due at 3,333,333 ns and k = 300 at exactly 1 s.
SimTime PacketScheduler::dataDueAt(std::uint64_t k) const
{
    const double error = 1.0 + options_.faults.rateErrorPercent / 100.0;
    if (options_.rate || error != 1.0) {
        const double rate = (options_.rate ? *options_.rate : settings_.samplesPerSecond()) * error;
        return dataAnchor_ + SimTime(static_cast<SimTime::rep>(std::floor(double(k) * 1e9 / rate)));
    }
    const auto rate = static_cast<std::uint64_t>(settings_.samplesPerSecond());
    return dataAnchor_ + SimTime(static_cast<SimTime::rep>(k * 1'000'000'000ULL / rate));
}

void PacketScheduler::collectDue(SimTime now, std::vector<OutPacket>& out, std::size_t maxData)
{
    if (!configured_)
        return;
    // In fast mode data is due on every pass, so without this cap the loop below might not end.
    if (options_.fast)
        maxData = std::min(maxData, FastBatch);
    std::size_t taken = 0;
    // Each pass emits the earliest due item and moves its schedule on, so a late call catches up
    // on everything missed, in order.
    for (;;) {
        const bool dataOk = dataAllowed() && taken < maxData;
        const SimTime dataAt = options_.fast ? now : dataDueAt(dataIndex_);
        const bool dataDue = dataOk && dataAt <= now;
        const bool periodicDue = nextPeriodic_ <= now;
        const bool statusDue = ownStatusCadence(options_) && options_.statusEverySeconds > 0.0 && nextStatus_ <= now;
        if (!dataDue && !periodicDue && !statusDue)
            return;
        // On a tie the one-second packets go first, then status, then data. With status every 0.5
        // s, all three meet at 1 s and leave in that order.
        if (statusDue && (!dataDue || nextStatus_ <= dataAt) && (!periodicDue || nextStatus_ < nextPeriodic_)) {
            out.push_back(statusPacket());
            nextStatus_ += secondsToTime(options_.statusEverySeconds);
        } else if (periodicDue && (!dataDue || nextPeriodic_ <= dataAt)) {
            const auto pulse = static_cast<std::uint8_t>(
                std::clamp(source_.pulseRate() + options_.faults.pulseOffset, 0, int(MaxContentByte)));
            const auto resp = static_cast<std::uint8_t>(source_.respirationRate());
            out.push_back({OutPacket::Kind::Pulse, {PacketByte::Pulse, 0x00, pulse}});
            out.push_back({OutPacket::Kind::Resp, {PacketByte::Resp, 0x00, resp}});
            if (!ownStatusCadence(options_))
                out.push_back(statusPacket());
            if (options_.faults.strayPerSecond)
                out.push_back({OutPacket::Kind::Stray, std::vector<std::uint8_t>(options_.faults.strayPerSecond, 0x55)});
            // Set, not added to: drops left over from the previous second are forgotten. The next
            // data packets made are the ones dropped.
            dropLeft_ = options_.faults.dropPerSecond;
            nextPeriodic_ += 1s;
        } else {
            OutPacket p = dataPacket();
            // Dropped packets count too, so maxData limits the packets made and out may receive
            // fewer.
            ++taken;
            // A dropped packet is made (the signal and the schedule go on) but not sent.
            // With drop-every N: packets N-1, 2N-1, ... counted from 0 (dataMade_ is one past it).
            const std::uint32_t every = options_.faults.dropEvery;
            const bool dropOne = every && dataMade_ % every == 0;
            // A packet that both rules would drop is lost once and still uses up one of dropLeft_.
            if (dropLeft_ > 0)
                --dropLeft_;
            else if (!dropOne)
                out.push_back(std::move(p));
        }
    }
}

std::optional<SimTime> PacketScheduler::nextDue(SimTime now) const
{
    if (!configured_)
        return std::nullopt;
    SimTime next = nextPeriodic_;
    if (ownStatusCadence(options_) && options_.statusEverySeconds > 0.0)
        next = std::min(next, nextStatus_);
    if (dataAllowed())
        next = std::min(next, options_.fast ? now : dataDueAt(dataIndex_));
    // This may lie before now when packets are overdue; in fast mode it is at most now while data
    // is allowed.
    return next;
}

OutPacket PacketScheduler::dataPacket()
{
    OutPacket p{OutPacket::Kind::Data, {}};
    p.bytes.reserve(2 + ChannelCount);
    p.bytes.push_back(PacketByte::Data);
    // Not read by the host: a running counter, kept below the start bytes.
    p.bytes.push_back(static_cast<std::uint8_t>(dataMade_ % (MaxContentByte + 1)));
    // The sample is drawn whole, whatever the mask selects. Selected channels follow in ascending
    // order, and a mask of 0 leaves just the two leading bytes.
    const auto sample = source_.nextSample(settings_);
    for (int c = 0; c < ChannelCount; ++c) {
        if (settings_.mask & (1u << c))
            p.bytes.push_back(sample[c]);
    }
    ++dataIndex_;
    ++dataMade_;
    return p;
}

OutPacket PacketScheduler::statusPacket() const
{
    std::uint8_t electrodes = options_.electrodes & Electrode::All;
    // This bit follows the current mask, so the answer to an electrode check can change with a new
    // configuration.
    if (settings_.mask & (1u << ChResp))
        electrodes |= Electrode::RespWave;
    return {OutPacket::Kind::Status,
            {PacketByte::Status, 0x00, electrodes, 0x00, SettingsByte(settings_), ModeByte(settings_)}};
}

OutPacket PacketScheduler::identPacket() const
{
    OutPacket p{OutPacket::Kind::Ident, {PacketByte::Ident}};
    // NUL characters are left out of the text; an empty text gives just the start and stop bytes.
    for (char c : options_.identText) {
        if (c != '\0')
            p.bytes.push_back(static_cast<std::uint8_t>(c));
    }
    p.bytes.push_back(PacketByte::IdentStop);
    return p;
}

}  // namespace tqsim
