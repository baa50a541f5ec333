#pragma once
// The signal measurements of the module check, on plain sample series:
// packet rate and gaps, the calibration rectangle, the lead relations, the
// QRS detector and the power at the mains frequency.

#include <QString>

#include <cstdint>
#include <utility>
#include <vector>

// --- Packet rate and gaps -------------------------------------------------

// After a chunk that brought data packets: its arrival time and the data
// packets received so far.
struct ChunkMark {
    std::int64_t Us = 0;
    std::int64_t Count = 0;
};

struct RateResult {
    bool Ok = false;
    double Rate = 0;           // packets per second, the packets lost in gaps counted in
    int Gaps = 0;              // places where at least gapPeriods packets are missing
    std::int64_t Missing = 0;  // packets missing in those gaps
    // Each gap: the arrival time of the first chunk after it, and the packets missing.
    std::vector<std::pair<std::int64_t, std::int64_t>> GapsAt;
};

// The rate is the slope of a least-squares line through (time, count) over
// every mark: chunks carry all packets that arrived until they were read, so
// reading late does not bend the line. The deficit of each mark against that
// line rises while the sender is late and falls back when it catches up; a
// packet lost rises it for good. So the deficit's lowest value over the next
// second is followed, and a gap is where that rises by at least gapPeriods
// packets at once (not in the last second of the marks, where a late sender
// cannot be told from a lost packet). The rate is then fitted again with the missing packets
// counted in, so a gap shows as a gap and not as a slow rate. Needs three
// marks over 0.2 s.
// Marks after untilUs are only looked at to tell a late sender from a gap
// before it.
RateResult MeasureRate(const std::vector<ChunkMark>& marks, double gapPeriods, std::int64_t untilUs = INT64_MAX);

// --- Calibration rectangle ------------------------------------------------

struct Rectangle {
    bool Ok = false;
    QString Why;            // when not Ok
    double Low = 0, High = 0;  // the two levels (medians of the plateaus), counts
    double Amplitude = 0;   // High - Low
    double PeriodS = 0;     // mean time between edges of the same direction
};

// Samples at fs per second. A rectangle needs three edges (a whole period)
// and at least 80 % of its samples on the two levels (within 15 % of the
// amplitude); a flat channel or an ECG is no rectangle.
Rectangle MeasureRectangle(const std::vector<double>& x, double fs);

// --- Lead relations -------------------------------------------------------

// RMS of sa*(a - mean a) + sb*(b - mean b) + sc*(c - mean c): for
// Einthoven's law II - I - III (1, -1, -1), for the augmented leads
// aVR + aVL + aVF (1, 1, 1).
double RelationRms(const std::vector<double>& a, const std::vector<double>& b, const std::vector<double>& c,
                   double sa, double sb, double sc);

// --- QRS detection --------------------------------------------------------

// The Pan-Tompkins QRS detector (J. Pan and W. J. Tompkins, "A real-time
// QRS detection algorithm", IEEE Trans. Biomed. Eng. 32(3), 1985), run
// offline with zero-phase filters so it works at any rate from 50 per second
// up: band-pass 5-15 Hz, derivative, squaring, 150 ms moving-window
// integration, adaptive signal and noise thresholds learnt over the first
// 2 s, a 200 ms refractory period, T-wave rejection by slope within 360 ms,
// and a search back at half the threshold after 166 % of the mean RR
// interval. Returns the R peaks as sample positions (the largest deflection
// of the band-passed signal near each detection).
std::vector<double> DetectQrsPanTompkins(const std::vector<double>& x, double fs);

// Beats per minute from R peak positions: (n - 1) intervals over the time
// from the first to the last. 0 with fewer than two.
double HeartRateBpm(const std::vector<double>& peaks, double fs);

// --- Mains ----------------------------------------------------------------

// Power per DFT bin of the Hann-windowed series (mean removed), bins 0..N/2,
// binHz apart.
std::vector<double> PowerSpectrum(const std::vector<double>& x, double fs, double* binHz);

struct MainsRatio {
    bool Ok = false;
    QString Why;
    double Db = 0;  // power within 1 Hz of the mains frequency over the power beside it (3-8 Hz away), per bin
};
MainsRatio MeasureMainsRatio(const std::vector<double>& x, double fs, double mainsHz);
