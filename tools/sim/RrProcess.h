#pragma once
// The RR-interval process that drives the heart model.

#include <cstdint>
#include <random>
#include <vector>

namespace tqsim {

struct RrParams {
    double heartRate = 72.0;    // mean, beats per minute
    double heartRateStd = 1.0;  // beats per minute
    double lfHfRatio = 0.5;     // power of the Mayer band over the respiratory band
    double mayerHz = 0.1;
    double mayerWidthHz = 0.01;
    double respHz = 0.25;
    double respWidthHz = 0.01;
};

// RR(t) = mean + sum of sinusoids. The sinusoids sit on a grid of
// frequencies from 1/512 Hz to 0.5 Hz; their powers follow the bimodal
// spectrum of heart-rate variability (two Gaussians, at the Mayer-wave
// frequency ~0.1 Hz and at the respiratory frequency ~0.25 Hz), their phases
// are random. This is the continuous-time form of the spectral synthesis
// (amplitudes from the spectrum, random phases, inverse transform). The
// amplitudes are scaled so the RR standard deviation is 60 * std / hr^2 s.
class RrProcess {
public:
    RrProcess(const RrParams& params, std::mt19937_64& rng);

    double meanRr() const { return mean_; }
    double stdRr() const { return std_; }
    // RR interval in seconds at time t (seconds).
    double at(double t) const;

private:
    struct Term {
        double omega;  // rad/s
        double amp;    // s
        double phase;  // rad
    };
    std::vector<Term> terms_;
    double mean_ = 1.0;
    double std_ = 0.0;
};

}  // namespace tqsim
