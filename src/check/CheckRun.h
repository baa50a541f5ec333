#pragma once
// Runs a test plan against a module on a port: sends the commands, keeps
// what comes back with its arrival time, waits for what each step needs and
// hands the recorded data to the step's measurements.

#include "CheckResult.h"
#include "ComPort.h"
#include "LinkAnalyzer.h"
#include "PacketTiming.h"
#include "Plan.h"
#include "Recording.h"
#include "StepMeasures.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>
#include <stdexcept>
#include <vector>

class QEventLoop;

// The port could not be written or the line went away.
class LinkFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class CheckRunner {
public:
    // now: a monotonic clock in microseconds, the same as the arrival times.
    CheckRunner(ComPort& port, const CheckPlan& plan, std::function<qint64()> now);
    CheckRunner(const CheckRunner&) = delete;
    CheckRunner& operator=(const CheckRunner&) = delete;

    // From the port: each received chunk with its arrival time (the stamp
    // of the read that brought it).
    void Received(QByteArrayView chunk, qint64 us);
    // From the port: the line went away.
    void Lost(const QString& reason);
    // Ends Run() as soon as it next waits or writes (at once when it is
    // waiting): Run() throws LinkFailure with the reason. For Ctrl+C and the
    // like; may be called from a slot while Run() waits. The first reason
    // given, by Abort or Lost, is the one kept.
    void Abort(const QString& reason);
    // Why Run() ended early (Abort or a lost line); nothing while it has not.
    const std::optional<QString>& EndedEarly() const { return lost_; }
    // After Run() ended early: what was measured up to then, with one ERROR
    // measurement, named after the step and giving the reason, for every
    // step not finished. Nothing when Run() has not ended early.
    std::optional<CheckResult> Partial() const;

    // Runs every step; throws LinkFailure. The result's Port and Serial are
    // left to the caller.
    CheckResult Run();

    // Called with each measurement as it is made, and as each step begins
    // (number from 1, of count), for a progress display.
    std::function<void(const Measurement&)> OnMeasurement;
    std::function<void(int number, int count, const PlanStep& step)> OnStep;
    // Called with each window as it is recorded and with the gaps of each
    // configuration's stretch, for a diagnostic dump; nothing is called
    // when unset.
    std::function<void(const Window& w, double gapPeriods)> OnWindow;
    std::function<void(const PacketTiming& timing)> OnTiming;

private:
    // Writes bytes; the time just before the write.
    qint64 Send(const QByteArray& bytes);
    void WaitUntil(qint64 us, const std::function<bool()>& done = {});
    // Records seconds of data under s (after command, if any). signal: the
    // samples are measured, so none is taken while a calibration rectangle
    // may still be shown; a recording for the packet rate alone need not wait.
    Window Capture(ModuleSettings s, double seconds, const QByteArray& command = {}, bool signal = true);
    bool EcgSettled(const Window& w) const;
    // The window as a recording of the step now running.
    void Recorded(const Window& w, bool again);
    void OnData(QByteArrayView packet, qint64 us);
    void MeasureRates();
    void Add(Measurement m);

    void Identification(const PlanStep& step);
    void Rate(const PlanStep& step);
    void Electrodes(const PlanStep& step);
    void Calibration(const PlanStep& step);
    void Leads(const PlanStep& step);
    void HeartRate(const PlanStep& step);
    void Mains(const PlanStep& step);
    // Calibration: whether an ECG is recorded after step; waiting until the
    // data show the end of a rectangle that outlasted its recording w.
    bool EcgLater(const PlanStep& step) const;
    void WaitForRectangleEnd(const PlanStep& step, const Window& w, qint64 sentUs);
    void SettingsInForce(const PlanStep& step);
    void LinkIntegrity(const PlanStep& step);

    ComPort& port_;
    CheckPlan plan_;
    std::function<qint64()> now_;
    LinkAnalyzer analyzer_;
    CheckResult result_;
    double gapPeriods_ = 3;

    RecordedStream stream_;
    std::optional<qint64> identUs_;
    int identCount_ = 0;
    std::vector<SentConfiguration> configs_;
    std::optional<ModuleSettings> current_;
    qint64 changedUs_ = 0;      // last configuration or command that changes the signal
    qint64 rectangleEndUs_ = 0; // no ECG before this after a Calibrate
    std::optional<Window> cached_;
    qint64 cutData_ = 0;

    // After a configuration that changes the data packet's size, packets of
    // the old size may still be arriving; the stream counts again from the
    // first packet of the new size. Before the first configuration the
    // module may be sending any channel set.
    bool transition_ = true;
    quint64 strayBefore_ = 0;      // stray bytes when the transition began
    quint64 transitionBytes_ = 0;  // bytes that fit no packet during transitions
    qint64 transitionEndUs_ = 0;   // the first packet of the configured size
    qint64 lastEnd_ = -1;          // stream offset after the last packet of any kind
    bool lastDataClean_ = false;
    int closing_ = 0;              // chunks until the transition's bytes are all settled
    // What each configuration brought: from its first packet of the right
    // size (and the settling time) to the next configuration.
    std::vector<Segment> segments_;
    // Rate steps: where their measurements go in the record.
    std::vector<std::pair<const PlanStep*, std::size_t>> rateSteps_;
    PacketTiming timing_;
    qint64 statusTimeoutUs_ = 2000000;

    QEventLoop* loop_ = nullptr;
    std::function<bool()> done_;
    std::optional<QString> lost_;
    std::vector<char> stepDone_;  // by plan step: finished by Run()
    std::size_t step_ = 0;        // the plan step running
};
