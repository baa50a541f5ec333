#include "CheckRun.h"

#include "PacketDecoders.h"
#include "SettingsText.h"
#include "Signals.h"

#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace {

bool SameSettings(const ModuleSettings& a, const ModuleSettings& b)
{
    return BuildConfigCommand(a) == BuildConfigCommand(b);
}

}  // namespace

CheckRunner::CheckRunner(ComPort& port, const CheckPlan& plan, std::function<qint64()> now)
    : port_(port)
    , plan_(plan)
    , now_(std::move(now))
{
    for (const PlanStep& s : plan_.Steps)
        if (s.Kind == StepKind::Link)
            gapPeriods_ = s.GapPeriods;
    for (const PlanStep& s : plan_.Steps)
        if (s.Kind == StepKind::Electrodes)
            statusTimeoutUs_ = static_cast<qint64>(s.TimeoutS * 1e6);
    analyzer_.OnPacket = [this](PacketKind kind, QByteArrayView packet, qint64 us) {
        if (kind == PacketKind::Data) {
            OnData(packet, us);
            return;
        }
        lastEnd_ = analyzer_.PacketOffset() + packet.size();
        switch (kind) {
        case PacketKind::Pulse:
            if (packet.size() >= 3)
                stream_.Pulses.push_back({us, static_cast<std::uint8_t>(packet[2])});
            break;
        case PacketKind::Status:
            if (const std::optional<StatusFields> f = DecodeStatusFields(packet))
                stream_.Status.push_back({us, *f});
            break;
        case PacketKind::Ident:
            result_.Identification = IdentText(packet);
            identUs_ = us;
            ++identCount_;
            break;
        case PacketKind::Data:
        case PacketKind::Resp:
            break;
        }
    };
}

void CheckRunner::OnData(QByteArrayView packet, qint64 us)
{
    const qint64 offset = analyzer_.PacketOffset();
    const bool follows = offset == lastEnd_;
    lastEnd_ = offset + packet.size();
    const auto v = DataValues(packet, analyzer_.DataChannels().value_or(0));
    // Sample bytes stay below the start bytes: a higher one is the start of
    // the next packet, so this one was cut short.
    bool clean = v.has_value();
    for (int k = 0; clean && k < 8; ++k)
        clean = (*v)[static_cast<std::size_t>(k)] < 0xF8;
    if (transition_) {
        // Packets of another size are cut wrongly: a longer one takes in the
        // start byte of the next, a shorter one leaves bytes before the
        // next start byte. Two whole packets in a row, the second right
        // after what came before it, are of the configured size.
        const bool settled = clean && follows && lastDataClean_;
        lastDataClean_ = clean;
        if (!settled)
            return;
        transition_ = false;
        // Bytes a framer still held then are settled with the next chunk.
        closing_ = 2;
        transitionEndUs_ = us;
        if (!segments_.empty())
            segments_.back().BeginUs = std::max<std::int64_t>(segments_.back().BeginUs, us);
    }
    lastDataClean_ = clean;
    if (!v)
        return;
    if (!clean)
        ++cutData_;
    stream_.Data.push_back({us, *v});
}

void CheckRunner::Received(QByteArrayView chunk, qint64 us)
{
    const quint64 before = analyzer_.Counts().Of(PacketKind::Data);
    analyzer_.Received(chunk, us);
    if (closing_ && --closing_ == 0)
        transitionBytes_ += analyzer_.Counts().StrayBytes - strayBefore_;
    const quint64 after = analyzer_.Counts().Of(PacketKind::Data);
    if (after != before) {
        // The port hands a long read on in pieces, each with the read's
        // stamp: the pieces of one read are one read.
        stream_.Reads.AddTotal(us, static_cast<std::int64_t>(after), us);
    }
    if (loop_ && done_ && done_())
        loop_->quit();
}

void CheckRunner::Lost(const QString& reason)
{
    if (!lost_)
        lost_ = reason;
    if (loop_)
        loop_->quit();
}

void CheckRunner::Abort(const QString& reason)
{
    Lost(reason);
}

std::optional<CheckResult> CheckRunner::Partial() const
{
    if (!lost_)
        return std::nullopt;
    CheckResult r = result_;
    for (std::size_t i = 0; i < plan_.Steps.size(); ++i)
        if (i >= stepDone_.size() || !stepDone_[i])
            r.Measurements.push_back(Unmeasured(StepName(plan_.Steps[i].Kind), QString(),
                                                QStringLiteral("not finished: %1").arg(*lost_)));
    r.Counts = analyzer_.Counts();
    r.End = QDateTime::currentDateTimeUtc();
    return r;
}

qint64 CheckRunner::Send(const QByteArray& bytes)
{
    if (lost_)
        throw LinkFailure(lost_->toStdString());
    const qint64 us = now_();
    analyzer_.Sent(bytes, us);
    try {
        port_.Write(bytes);
    } catch (const std::exception& e) {
        throw LinkFailure(std::string("writing to the port failed: ") + e.what());
    }
    return us;
}

void CheckRunner::WaitUntil(qint64 us, const std::function<bool()>& done)
{
    for (;;) {
        if (lost_)
            throw LinkFailure(lost_->toStdString());
        if (done && done())
            return;
        const qint64 left = us - now_();
        if (left <= 0)
            return;
        QEventLoop loop;
        QTimer timer;
        timer.setSingleShot(true);
        timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
        timer.start(static_cast<int>((left + 999) / 1000));
        loop_ = &loop;
        done_ = done;
        loop.exec();
        loop_ = nullptr;
        done_ = nullptr;
    }
}

Window CheckRunner::Capture(ModuleSettings s, double seconds, const QByteArray& command, bool signal)
{
    s.Channels = plan_.Channels;
    if (command.isEmpty() && cached_ && SameSettings(cached_->Settings, s)
        && (cached_->Settled || cached_->Seconds() >= seconds - 1e-6)) {
        Recorded(*cached_, true);
        return *cached_;
    }
    cached_.reset();
    const qint64 settleUs = static_cast<qint64>(plan_.SettleS * 1e6);
    bool configured = false;
    if (!current_ || !SameSettings(*current_, s)) {
        if (command.isEmpty() && signal)
            WaitUntil(rectangleEndUs_);  // no calibration rectangle in an ECG
        const QByteArray config = BuildConfigCommand(s);
        // Counted again from the first packet of the configured size.
        if (transition_ || closing_)
            transitionBytes_ += analyzer_.Counts().StrayBytes - strayBefore_;
        closing_ = 0;
        transition_ = true;
        lastDataClean_ = false;
        strayBefore_ = analyzer_.Counts().StrayBytes;
        // The time before the write: the module may answer under the new
        // settings before the write returns (much later on a busy machine),
        // and a packet that came after the write is not the old settings'.
        changedUs_ = Send(config);
        // Not one read across a configuration: the count after it may hold
        // packets of the new one.
        stream_.Reads.EndRead();
        current_ = s;
        configs_.push_back({s, changedUs_});
        if (!segments_.empty())
            segments_.back().EndUs = changedUs_;
        segments_.push_back({s.TransIndex, changedUs_ + settleUs, -1});
        // The status that tells the settings now in force; the module's
        // own status packets may come seldom or never.
        Send(ElectrodesCommand);
        configured = true;
    } else if (command.isEmpty() && signal) {
        WaitUntil(rectangleEndUs_);
    }
    if (!command.isEmpty()) {
        changedUs_ = Send(command);
    }
    Window w;
    w.Settings = s;
    w.BeginUs = std::max(now_(), changedUs_ + settleUs);
    WaitUntil(w.BeginUs);
    // Not before the first packet of the configured size.
    WaitUntil(w.BeginUs + 2000000, [this] { return !transition_; });
    w.BeginUs = std::max(w.BeginUs, transitionEndUs_);
    const qint64 endUs = w.BeginUs + static_cast<qint64>(seconds * 1e6);
    const quint64 countAtBegin = analyzer_.Counts().Of(PacketKind::Data);
    // The window is its packets: on a busy machine (or behind a slow
    // adapter) some of them come after its time is up.
    const auto expected = static_cast<quint64>(std::floor(seconds * PacketsPerSecond(s.TransIndex)));
    auto allCame = [this, countAtBegin, expected] {
        return analyzer_.Counts().Of(PacketKind::Data) - countAtBegin >= expected;
    };
    // A recording of the ECG for a heart rate may end once it holds enough
    // beats; it is looked at four times a second.
    const bool mayEnd = command.isEmpty() && signal
        && std::any_of(plan_.Steps.begin(), plan_.Steps.end(), [&](const PlanStep& p) {
               ModuleSettings ps = p.Settings;
               ps.Channels = s.Channels;
               return p.Kind == StepKind::HeartRate && SameSettings(ps, s);
           });
    auto collect = [&](qint64 untilUs) {
        const bool settled = w.Settled;
        w = CutWindow(stream_, s, w.BeginUs, untilUs, gapPeriods_);
        w.Settled = settled;
    };
    if (mayEnd) {
        for (qint64 look = w.BeginUs + 4000000; look < endUs; look += 250000) {
            WaitUntil(look);
            collect(now_());
            if (EcgSettled(w)) {
                w.Settled = true;
                break;
            }
        }
    }
    if (!w.Settled) {
        WaitUntil(endUs);
        WaitUntil(endUs + LateUs, allCame);
        collect(now_() + 1);
    }
    // The answer to the status request, if it has not come yet.
    if (configured) {
        // A status packet already on its way when the configuration was
        // sent may arrive after it with the old settings: the answer is one
        // that shows the settings sent (a module that never shows them
        // costs the timeout, and the settings step then tells).
        const qint64 sentUs = configs_.back().Us;
        const QString expected = SettingsSent(configs_.back().Settings);
        auto answered = [this, sentUs, expected] {
            for (auto it = stream_.Status.rbegin(); it != stream_.Status.rend() && it->first >= sentUs; ++it)
                if (SettingsReported(it->second) == expected)
                    return true;
            return false;
        };
        WaitUntil(sentUs + statusTimeoutUs_, answered);
    }
    Recorded(w, false);
    if (OnWindow)
        OnWindow(w, gapPeriods_);
    if (command.isEmpty())
        cached_ = w;
    return w;
}

// Enough for a heart rate and the leads: eight beat-to-beat intervals on
// the heart rate's lead (the mean of eight intervals varies by a third of
// the beat-to-beat variation), and a pulse value of the module's own.
bool CheckRunner::EcgSettled(const Window& w) const
{
    if (w.Pulses.empty() || w.Data.size() < 10)
        return false;
    int lead = 1;
    for (const PlanStep& p : plan_.Steps)
        if (p.Kind == StepKind::HeartRate)
            lead = p.Lead;
    return DetectQrsPanTompkins(w.Channel(lead), w.Rate()).size() >= 9;
}

void CheckRunner::Add(Measurement m)
{
    if (OnMeasurement)
        OnMeasurement(m);
    result_.Measurements.push_back(std::move(m));
}

CheckResult CheckRunner::Run()
{
    result_ = CheckResult();
    result_.Plan = plan_;
    result_.Start = QDateTime::currentDateTimeUtc();
    stepDone_.assign(plan_.Steps.size(), 0);
    const int count = static_cast<int>(plan_.Steps.size());
    for (std::size_t i = 0; i < plan_.Steps.size(); ++i) {
        const PlanStep& step = plan_.Steps[i];
        step_ = i;
        if (OnStep)
            OnStep(static_cast<int>(i) + 1, count, step);
        if (lost_)
            throw LinkFailure(lost_->toStdString());
        switch (step.Kind) {
        case StepKind::Identification: Identification(step); break;
        case StepKind::Rate: Rate(step); continue;  // judged at the end
        case StepKind::Electrodes: Electrodes(step); break;
        case StepKind::Calibration: Calibration(step); break;
        case StepKind::Leads: Leads(step); break;
        case StepKind::HeartRate: HeartRate(step); break;
        case StepKind::Mains: Mains(step); break;
        case StepKind::Settings:
        case StepKind::Link: continue;  // over the whole session, at the end
        }
        stepDone_[i] = 1;
    }
    if (lost_)
        throw LinkFailure(lost_->toStdString());
    MeasureRates();
    for (std::size_t i = 0; i < plan_.Steps.size(); ++i) {
        const PlanStep& step = plan_.Steps[i];
        step_ = i;
        if (step.Kind == StepKind::Settings)
            SettingsInForce(step);
        else if (step.Kind == StepKind::Link)
            LinkIntegrity(step);
        stepDone_[i] = 1;
    }
    result_.Counts = analyzer_.Counts();
    result_.End = QDateTime::currentDateTimeUtc();
    return result_;
}

void CheckRunner::Recorded(const Window& w, bool again)
{
    if (!again)
        result_.Recordings.push_back({w, {}});
    result_.Recordings.back().Steps.push_back(step_);
}

void CheckRunner::MeasureRates()
{
    if (!segments_.empty() && segments_.back().EndUs < 0)
        segments_.back().EndUs = now_();
    timing_ = MeasurePacketTiming(segments_, stream_.Reads, gapPeriods_);
    if (OnTiming)
        OnTiming(timing_);
    for (const auto& [step, at] : rateSteps_) {
        const std::vector<Measurement> ms = ::MeasureRates(*step, timing_);
        // In the record where the step stands in the plan.
        const std::size_t index = at;
        for (std::size_t i = 0; i < ms.size(); ++i) {
            if (OnMeasurement)
                OnMeasurement(ms[i]);
            result_.Measurements.insert(result_.Measurements.begin() + static_cast<std::ptrdiff_t>(index + i), ms[i]);
        }
        for (auto& other : rateSteps_)
            if (other.second > index || (other.second == index && other.first != step))
                other.second += ms.size();
    }
}

void CheckRunner::SettingsInForce(const PlanStep&)
{
    for (Measurement& m : MeasureSettings(configs_, stream_.Status, plan_.SettleS, statusTimeoutUs_, now_()))
        Add(std::move(m));
}

void CheckRunner::LinkIntegrity(const PlanStep& step)
{
    const LinkCounts& c = analyzer_.Counts();
    LinkTally t;
    // Bytes of packets of another size while a configuration took effect
    // are no fault of the link: reported on their own.
    t.TransitionBytes = transitionBytes_ + (transition_ || closing_ ? c.StrayBytes - strayBefore_ : 0);
    t.StrayBytes = c.StrayBytes;
    t.CutPackets = c.IdentCut + static_cast<std::uint64_t>(cutData_);
    t.Gaps = timing_.Gaps;
    t.Missing = timing_.Missing;
    for (Measurement& m : MeasureLink(step, t, gapPeriods_))
        Add(std::move(m));
}
