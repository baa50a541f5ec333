#pragma once
// Dynamical ECG model (ECGSYN, McSharry, Clifford, Tarassenko and Smith,
// IEEE Trans. Biomed. Eng. 50(3), 2003).

#include "RrProcess.h"

#include <array>
#include <cstdint>
#include <random>

namespace tqsim {

// A point (x, y) runs round the unit limit cycle at the angular velocity
// 2*pi/RR; the P, Q, R, S and T waves are Gaussian events at fixed angles
// that push a third coordinate z away from a baseline that drifts with the
// respiration. The one trajectory drives three z coordinates, one per
// recorded lead (I, II and the chest lead C1), which differ only in the
// amplitudes of their events: three projections of the same heart beat.
//
// Fixed-step RK4 at InternalRate. RR is held for a whole beat: it is taken
// from the RR process each time the trajectory passes the angle pi
// (mid-diastole), as in the published generator.
class EcgModel {
public:
    // A common multiple of the four packet rates, so every sample falls on a step.
    static constexpr int InternalRate = 3000;
    enum Lead { LeadI, LeadII, LeadC1, LeadCount };

    struct Params {
        RrParams rr;
        std::uint64_t seed = 1;
        double ectopicPerMinute = 0.0;  // premature ventricular beats
    };

    // A premature beat comes this fraction of an RR interval early and is
    // followed by a pause as long, so the beats around it keep their rhythm
    // (a full compensatory pause).
    static constexpr double Prematurity = 0.25;

    explicit EcgModel(const Params& params);

    // One integration step of 1/InternalRate s.
    void step();
    // Current value of a lead in mV.
    double leadMv(Lead lead) const { return state_[2 + lead] * mvPerUnit_; }
    // Seconds since the model started (including its warm-up).
    double time() const { return static_cast<double>(steps_) / InternalRate; }
    // RR interval of the beat in progress, seconds.
    double currentRr() const { return rr_; }
    // Premature ventricular beats so far.
    std::int64_t ectopicBeats() const { return ectopicBeats_; }
    // R waves so far: the passages of the trajectory through the R event's
    // angle (0), and the time of the latest one (seconds, as time()).
    std::int64_t rWaves() const { return rWaves_; }
    double lastRWave() const { return lastRWave_; }

private:
    using State = std::array<double, 2 + LeadCount>;  // x, y, z per lead

    State derivative(const State& s, double t) const;
    void integrateStep();
    void newBeat();
    void setMorphology(bool ectopic);

    std::mt19937_64 rng_;
    RrProcess rrProcess_;
    double respHz_;
    std::array<double, 5> theta_{};
    std::array<double, 5> width_{};
    std::array<std::array<double, 5>, LeadCount> amp_{};
    // The normal beat's events, and those of a premature ventricular beat.
    std::array<double, 5> normalWidth_{};
    std::array<std::array<double, 5>, LeadCount> normalAmp_{};
    std::array<double, 5> ectopicWidth_{};
    std::array<std::array<double, 5>, LeadCount> ectopicAmp_{};
    double ectopicChance_ = 0.0;  // per beat
    std::mt19937_64 ectopicRng_;
    bool inEctopic_ = false;
    std::int64_t pauseLeft_ = 0;  // steps the trajectory still stands still
    std::int64_t ectopicBeats_ = 0;
    bool warmedUp_ = false;
    State state_{};
    std::int64_t steps_ = 0;
    double omega_ = 0.0;
    double rr_ = 1.0;
    double mvPerUnit_ = 1.0;
    std::int64_t rWaves_ = 0;
    double lastRWave_ = 0.0;
};

}  // namespace tqsim
