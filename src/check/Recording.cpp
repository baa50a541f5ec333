/*
 * Cuts a stretch of a recorded run into a window and reads channels back from it. CutWindow takes
 * samples, reads and pulses with begin <= time < end, so adjoining windows share none, and pads
 * the gaps. Channel and Tail rely on that padding, since they turn seconds into sample counts by
 * the configured rate alone.
 */
#include "Recording.h"

#include "PacketTiming.h"
#include "SettingsText.h"

#include <cmath>

double Window::Rate() const
{
    return PacketsPerSecond(Settings.TransIndex);
}

std::vector<double> Window::Channel(int k) const
{
    std::vector<double> v;
    v.reserve(Data.size());
    for (const DataSample& d : Data)
        v.push_back(d.V[static_cast<std::size_t>(k)]);
    return v;
}

std::vector<double> Window::Tail(int k, double seconds) const
{
    std::vector<double> v = Channel(k);
    const auto n = static_cast<std::size_t>(std::lround(seconds * Rate()));
    if (v.size() > n)
        v.erase(v.begin(), v.end() - static_cast<std::ptrdiff_t>(n));
    return v;
}

std::optional<std::array<std::uint8_t, 8>> DataValues(QByteArrayView packet, ChannelMask mask)
{
    if (packet.size() != DataPacketSize(mask))
        return std::nullopt;
    return DecodeDataPacket(packet, mask);
}

Window CutWindow(const RecordedStream& stream, const ModuleSettings& s, qint64 beginUs, qint64 endUs,
                 double gapPeriods)
{
    Window w;
    w.Settings = s;
    w.BeginUs = beginUs;
    w.EndUs = endUs;
    w.Reads = stream.Reads.Slice(w.BeginUs, w.EndUs);
    w.Reads.SetRate(w.Rate());
    for (const auto& [us, bpm] : stream.Pulses)
        if (us >= w.BeginUs && us < w.EndUs)
            w.Pulses.push_back(bpm);
    w.GapsAt = FindGaps(w.Reads, w.Rate(), gapPeriods, w.EndUs);
    auto gap = w.GapsAt.begin();
    for (const DataSample& d : stream.Data) {
        if (d.Us < w.BeginUs || d.Us >= w.EndUs)
            continue;
        // A gap of 3 packets puts three copies of the last sample, with its old arrival time,
        // before the first sample at or after the gap. With no sample yet, nothing is copied.
        if (gap != w.GapsAt.end() && d.Us >= gap->first) {
            for (std::int64_t k = 0; k < gap->second && !w.Data.empty(); ++k)
                w.Data.push_back(w.Data.back());
            ++gap;
        }
        w.Data.push_back(d);
    }
    return w;
}
