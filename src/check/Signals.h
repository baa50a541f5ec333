#pragma once
// The signal measurements of the module check, on plain sample series:
// packet rate and gaps, the calibration rectangle, the lead relations, the
// QRS detector and the power at the mains frequency.

#include <QString>

#include <cstddef>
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
    double Low = 0, High = 0;  // the two levels (means of the plateaus), counts
    double Amplitude = 0;   // High - Low
    double PeriodS = 0;     // mean time between edges of the same direction
    double NoiseRms = 0;    // of the plateau samples about their level, counts
    double AmplitudeSe = 0; // standard error of Amplitude from that noise, counts
    std::size_t End = 0;    // samples of the rectangle from the start
    bool Ended = false;     // it ended before the last sample (End < size)
};

// Samples at fs per second. The levels are first taken from the 10th and
// 90th percentiles; edges are found with a hysteresis of a quarter of the
// amplitude, so noise on a plateau makes no edge. Where the rectangle ends
// (a level held longer than the rectangle holds it, a level left for
// another value, an edge too soon) the rest is left out. A rectangle needs
// three edges (a whole period), levels further apart than four times the
// noise, and at least 80 % of its samples on the two levels: within 15 % of
// the amplitude or three times the noise, whichever is more. A flat
// channel, an ECG or a sine is no rectangle.
Rectangle MeasureRectangle(const std::vector<double>& x, double fs);

// How far a channel's rectangle amplitude may lie from the stage's (the
// channels' median) when one rectangle drives every channel: agreePct of
// it (the gain accuracy asked), one count (each level is a whole count, so
// two channels of one true amplitude differ by up to one) and four
// standard errors of the two amplitudes (from the noise on the plateaus).
double CalibrationTolerance(double stageAmplitude, double agreePct, double amplitudeSe, double stageSe);

// The RMS of the white part of a series' noise, from its successive
// differences (their median absolute deviation): slow signals such as an
// ECG, wander or a rectangle's plateaus barely change it.
double WhiteNoiseRms(const std::vector<double>& x);

// --- Lead relations -------------------------------------------------------

// RMS of sa*(a - mean a) + sb*(b - mean b) + sc*(c - mean c): for
// Einthoven's law II - I - III (1, -1, -1), for the augmented leads
// aVR + aVL + aVF (1, 1, 1).
double RelationRms(const std::vector<double>& a, const std::vector<double>& b, const std::vector<double>& c,
                   double sa, double sb, double sc);

// The residual of such a relation, mean removed, sample by sample.
std::vector<double> RelationResidual(const std::vector<double>& a, const std::vector<double>& b,
                                     const std::vector<double>& c, double sa, double sb, double sc);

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

// A lead at given beats (R peak positions found on another lead): the lead,
// low-passed at 40 Hz, averaged over the beats from 250 ms before each peak
// to 400 ms after it (P wave, QRS and T wave), each beat about its own
// straight line (wander moves and tilts whole beats). Its baseline is the median
// of that average; the QRS is the average within 60 ms of the peak. The
// lead's noise (how the beats differ from their average, and rounding) is
// left in the average divided by the square root of the beats; the RMS
// values have it taken off.
struct QrsShape {
    bool Ok = false;
    QString Why;
    int Beats = 0;
    double Up = 0, Down = 0;  // the QRS's largest excursions above and below the baseline, counts
    double Rms = 0;           // RMS of the QRS about the baseline, counts
    double BeatRms = 0;       // RMS of the whole beat about the baseline, counts
    double NoiseRms = 0;      // the lead's noise from beat to beat, and rounding, counts
    double AverageNoise = 0;  // the RMS that noise alone leaves in the average, counts
    // (Up - Down) / (Up + Down): +1 a QRS all above the baseline, -1 all below.
    double Polarity() const { return Up + Down > 0 ? (Up - Down) / (Up + Down) : 0; }
};
QrsShape MeasureQrsAtBeats(const std::vector<double>& x, const std::vector<double>& peaks, double fs);

// Whether a lead carries an ECG, from its average at the beats: its QRS or
// its whole beat stands above the noise left in the average by sqrt 3 (a
// signal-to-noise ratio of 4.8 dB; noise alone reaches that over the
// samples of a QRS about once in ten thousand). A lead at a fixed potential
// shows only noise. Untold when the noise would hide a QRS of 3 % of the
// largest lead's (largestQrsRms, of any lead, the chest lead too): a lead
// across the heart's axis shows only what the QRS loop is wide, a few
// percent of the largest lead.
enum class EcgPresence { Shown, Absent, Untold };
constexpr double EcgPresenceDb = 4.77;
// The ratio judged, dB: max(Rms, BeatRms) over AverageNoise (at least -40).
double EcgSnrDb(const QrsShape& q);
EcgPresence JudgeEcgPresence(const QrsShape& q, double largestQrsRms);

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

// Whether the filter-off recording can show a filter's attenuation of
// minAttenuationDb: the attenuation shown is no more than the hum stood
// above the spectrum beside it with the filter off, so that must be the
// limit and 6 dB more (a filter that takes all hum off leaves a mains band
// that varies by about 3 dB around its neighbours). Empty when it can;
// else why not, naming a peak at the other mains frequency (50 or 60 Hz)
// ten times the power beside it.
QString MainsUnjudgeable(const std::vector<double>& off, double fs, int mainsHz, double minAttenuationDb);
