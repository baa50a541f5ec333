/*
 * Builds a fixed table of sinusoids once, then evaluates their sum for any time; randomness is
 * drawn only during construction, so at() returns the same value for the same time.
 */
#include "RrProcess.h"

#include <cmath>
#include <numbers>

namespace tqsim {

namespace {

double gaussian(double f, double centre, double width)
{
    const double d = f - centre;
    return std::exp(-d * d / (2.0 * width * width)) / std::sqrt(2.0 * std::numbers::pi * width * width);
}

}  // namespace

RrProcess::RrProcess(const RrParams& p, std::mt19937_64& rng)
{
    mean_ = 60.0 / p.heartRate;
    // First-order spread of 60 / rate: 72 with a deviation of 1 gives about 0.0116 s around 0.833
    // s.
    std_ = 60.0 * p.heartRateStd / (p.heartRate * p.heartRate);

    constexpr int Terms = 256;
    constexpr double Df = 0.5 / Terms;
    std::uniform_real_distribution<double> phase(0.0, 2.0 * std::numbers::pi);
    double variance = 0.0;
    terms_.reserve(Terms);
    for (int j = 1; j <= Terms; ++j) {
        const double f = j * Df;
        const double power = p.lfHfRatio * gaussian(f, p.mayerHz, p.mayerWidthHz) + gaussian(f, p.respHz, p.respWidthHz);
        const double amp = std::sqrt(power * Df);
        terms_.push_back({2.0 * std::numbers::pi * f, amp, phase(rng)});
        // A sinusoid of amplitude a has variance a * a / 2.
        variance += amp * amp / 2.0;
    }
    // With no spectral power the amplitudes stay 0 and at() returns the mean.
    const double scale = variance > 0.0 ? std_ / std::sqrt(variance) : 0.0;
    for (Term& t : terms_)
        t.amp *= scale;
}

double RrProcess::at(double t) const
{
    double rr = mean_;
    for (const Term& term : terms_)
        rr += term.amp * std::sin(term.omega * t + term.phase);
    return rr;
}

}  // namespace tqsim
