#pragma once
// The measurements of the module check's steps with their limits: plain
// functions over what a run recorded (windows of samples, status packets,
// the link's counts) that know nothing of ports or waiting.

#include "LinkAnalyzer.h"
#include "Measurement.h"
#include "Plan.h"
#include "Recording.h"

#include <QString>

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

// The settings the plan checks, as sent ("rate=300,amp=2,filter=50,mode=monitoring")
// and as a status packet reports them.
QString SettingsSent(const ModuleSettings& s);
QString SettingsReported(const StatusFields& status);

// identification.answer and identification.text: the answer's time after
// Identify and its text, or nothing when none came within the step's timeout.
std::vector<Measurement> MeasureIdentification(const PlanStep& step, std::optional<double> answerS,
                                               const QString& text);

// electrodes.connected from the status packet that answered Electrodes
// (nothing: none came within the step's timeout).
Measurement MeasureElectrodes(const PlanStep& step, const StatusFields* status);

// One configuration the run sent, and when.
struct SentConfiguration {
    ModuleSettings Settings;
    std::int64_t Us = 0;
};

// settings.N for each configuration sent: what the status packets said
// was in force while it was (the last one after the settling time, else
// the last one since it was sent), up to endUs.
std::vector<Measurement> MeasureSettings(const std::vector<SentConfiguration>& configs,
                                         const std::vector<std::pair<qint64, StatusFields>>& status, double settleS,
                                         std::int64_t statusTimeoutUs, std::int64_t endUs);

// One calibration stage's recording (after Calibrate), channels of mask.
struct CalibrationStage {
    std::vector<Measurement> Measurements;  // per channel, and the agreement
    int Showing = 0;                        // ECG channels with a rectangle
    double Amplitude = 0;                   // the stage's: median of those channels'
    // Where the rectangle ended in the data (seconds from the window's
    // begin), when most channels show its end.
    std::optional<double> EndS;
};
CalibrationStage MeasureCalibrationStage(const PlanStep& step, int stage, const Window& w, ChannelMask mask);
// calibration.stageN.rectangle_s: how long the rectangle lasted after Calibrate.
Measurement RectangleLength(int stage, double seconds);
// calibration.ratio.stageB/stageA for stages next to each other in order
// (stage, amplitude).
std::vector<Measurement> CalibrationRatios(const PlanStep& step, std::vector<std::pair<int, double>> stageAmplitude);

// The lead relations, each lead's ECG and the direction of its QRS.
std::vector<Measurement> MeasureLeads(const PlanStep& step, const Window& w, ChannelMask mask);
// The detected heart rate against the module's pulse packets.
std::vector<Measurement> MeasureHeartRate(const PlanStep& step, const Window& w);
// The mains ratios with the filter on and off, and the attenuation.
std::vector<Measurement> MeasureMains(const PlanStep& step, const Window& on, const Window& off);

// What the link gave over the run, as counted by the runner.
struct LinkTally {
    std::uint64_t TransitionBytes = 0;  // bytes of packets of another size while a configuration took effect
    std::uint64_t StrayBytes = 0;       // all stray bytes, the transition's included
    std::uint64_t CutPackets = 0;       // identification and data packets cut short
    int Gaps = 0;
    std::int64_t Missing = 0;
};
std::vector<Measurement> MeasureLink(const PlanStep& step, const LinkTally& t, double gapPeriods);
