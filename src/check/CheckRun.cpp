#include "CheckRun.h"

#include "PacketDecoders.h"
#include "SettingsText.h"

#include <QEventLoop>
#include <QRegularExpression>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <numeric>

namespace {

// Data later than this is taken as missing.
constexpr qint64 LateUs = 1000000;
// Chunks closer than this are one read handed on in pieces.
constexpr qint64 MarkMergeUs = 2000;

int RateIndex(int rate)
{
    for (int i = 0; i < 4; ++i)
        if (PacketsPerSecond(i) == rate)
            return i;
    return 1;
}

// The settings the plan checks, as the status packet reports them.
QString SettingsLine(int rateCode, int amp, int filter, const QString& mode)
{
    static const char* const filters[4] = {"off", "50", "60", "code 3"};
    return QStringLiteral("rate=%1,amp=%2,filter=%3,mode=%4")
        .arg(PacketsPerSecond(rateCode))
        .arg(amp + 1)
        .arg(QLatin1String(filters[filter & 3]), mode);
}

QString SentLine(const ModuleSettings& s)
{
    return SettingsLine(s.TransIndex, s.AmpIndex, s.FilterIndex,
                        s.ModeIndex ? QStringLiteral("simulation") : QStringLiteral("monitoring"));
}

QString ReportedLine(QByteArrayView status)
{
    const auto settings = static_cast<std::uint8_t>(status[4]);
    const int mode = static_cast<std::uint8_t>(status[5]) & 0x0F;
    const QString modeText = mode == 0 || mode == 1 ? QStringLiteral("monitoring")
        : mode == 8                                 ? QStringLiteral("simulation")
                                                    : QStringLiteral("code %1").arg(mode);
    return SettingsLine(settings & 0x03, (settings >> 2) & 0x03, (settings >> 5) & 0x03, modeText);
}

bool SameSettings(const ModuleSettings& a, const ModuleSettings& b)
{
    return BuildConfigCommand(a) == BuildConfigCommand(b);
}

// The marks of one configuration as seconds and packets from its first
// mark, the packets of its gaps counted in.
struct Fitted {
    int RateCode;
    std::vector<double> t, n;
};

// A chunk's packets have all been sent by the time it comes, so every
// (time, count) lies on or below the sender's line, and the ones that came
// at once lie on it. The slope of the lowest line over all points (one
// slope, each recording its own offset), the least area between line and
// points: a late sender, a burst of the USB adapter or a slow read only
// puts points further below and does not tilt it.
double UpperLineSlope(const std::vector<const Fitted*>& recordings, double nominal)
{
    auto area = [&](double r) {
        double sum = 0;
        for (const Fitted* f : recordings) {
            double top = -1e300;
            for (std::size_t i = 0; i < f->t.size(); ++i)
                top = std::max(top, f->n[i] - r * f->t[i]);
            for (std::size_t i = 0; i < f->t.size(); ++i)
                sum += r * f->t[i] + top - f->n[i];
        }
        return sum;
    };
    double lo = nominal * 0.8, hi = nominal * 1.2;  // the area is convex in the slope
    for (int k = 0; k < 200 && hi - lo > nominal * 1e-9; ++k) {
        const double m1 = lo + (hi - lo) / 3, m2 = hi - (hi - lo) / 3;
        if (area(m1) <= area(m2))
            hi = m2;
        else
            lo = m1;
    }
    return (lo + hi) / 2;
}

// Data packets missing between the marks (time, packets so far) of one
// configuration: each place (the first mark after it) with the packets
// missing there. A packet sent is counted by the first chunk read after it
// arrives, so the deficit (rate * time - count) is lowest where the reads
// came at once, and a packet lost raises it for good. A gap is where the
// lowest deficit over the next seconds stands at least a packet above the
// lowest over the seconds before (three quarters of one: the lowest values
// are those of the promptest reads, a tenth or two of a packet apart): a sender or reader late for a while (a
// busy machine) raises only some of the deficits, not the lowest of a few
// seconds. The configured rate is used when the module keeps it within
// 1 %: a crystal-driven one is within 0.02 %, which tilts the deficit by
// far less than a packet over the seconds compared, while a rate measured
// over stretches with lost packets would hide them. The last second and a half
// (in time, and at least a second's packets and some chunks) of the marks,
// and marks after untilUs, decide nothing: there a late sender cannot be
// told from a lost packet.
std::vector<std::pair<qint64, std::int64_t>> FindGaps(const std::vector<ChunkMark>& marks, double nominal,
                                                       double gapPeriods, qint64 untilUs,
                                                       std::vector<qint64>* doubtful = nullptr)
{
    constexpr qint64 CompareUs = 3000000;
    constexpr std::size_t LateChunks = 20;
    std::vector<std::pair<qint64, std::int64_t>> gaps;
    if (marks.size() < LateChunks)
        return gaps;
    Fitted raw{0, {}, {}};
    for (const ChunkMark& m : marks) {
        raw.t.push_back(static_cast<double>(m.Us - marks.front().Us) / 1e6);
        raw.n.push_back(static_cast<double>(m.Count - marks.front().Count));
    }
    // The module's own rate: over half seconds, of which a lost packet only
    // lowers some; the upper quartile of those rates.
    std::vector<double> local;
    for (std::size_t a = 0; a < raw.t.size();) {
        Fitted piece{0, {}, {}};
        std::size_t b = a;
        for (; b < raw.t.size() && raw.t[b] < raw.t[a] + 0.5; ++b) {
            piece.t.push_back(raw.t[b] - raw.t[a]);
            piece.n.push_back(raw.n[b]);
        }
        if (piece.t.size() >= 5 && piece.t.back() > 0.4)
            local.push_back(UpperLineSlope({&piece}, nominal));
        a = b;
    }
    if (local.empty())
        return gaps;
    std::sort(local.begin(), local.end());
    // Far from it, the module's rate over the whole stretch is used.
    double rate = local[local.size() * 3 / 4];
    rate = std::abs(rate / nominal - 1) <= 0.01 ? nominal : UpperLineSlope({&raw}, nominal);
    std::vector<double> deficit(marks.size());
    for (std::size_t i = 0; i < marks.size(); ++i)
        deficit[i] = rate * raw.t[i] - raw.n[i];
    const auto late = static_cast<std::int64_t>(std::ceil(rate * static_cast<double>(LateUs) / 1e6));
    for (std::size_t i = 1; i < marks.size(); ++i) {
        // After: at least a second, its packets and some chunks.
        double after = deficit[i];
        std::size_t j = i + 1;
        bool known = false;
        for (; j < marks.size() && marks[j].Us <= marks[i].Us + CompareUs; ++j) {
            known = known
                || (marks[j].Us > marks[i].Us + 3 * LateUs / 2 && marks[j].Count > marks[i].Count + late
                    && j > i + LateChunks);
            after = std::min(after, deficit[j]);
        }
        known = (known || j < marks.size()) && marks[i].Us <= untilUs - LateUs;
        double before = deficit[i - 1];
        for (std::size_t k = i - 1; k-- > 0 && marks[k].Us >= marks[i].Us - CompareUs;)
            before = std::min(before, deficit[k]);
        const double step = after - before;
        if (step < gapPeriods - 0.25)
            continue;
        const auto missing = static_cast<std::int64_t>(std::llround(step));
        if (!known) {
            // A step here may be a gap or a late sender.
            if (doubtful)
                doubtful->push_back(marks[i].Us);
        } else {
            gaps.push_back({marks[i].Us, missing});
        }
        // Counted in, so the marks after compare with the level they keep.
        for (std::size_t k = i; k < marks.size(); ++k)
            deficit[k] -= static_cast<double>(missing);
    }
    return gaps;
}

}  // namespace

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

bool CheckResult::Passed() const
{
    return std::all_of(Measurements.begin(), Measurements.end(),
                       [](const Measurement& m) { return m.Result == Outcome::Pass; });
}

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
                pulses_.push_back({us, static_cast<std::uint8_t>(packet[2])});
            break;
        case PacketKind::Status:
            if (packet.size() >= 6)
                status_.push_back({us, packet.toByteArray()});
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
            segments_.back().BeginUs = std::max(segments_.back().BeginUs, us);
    }
    lastDataClean_ = clean;
    if (!v)
        return;
    if (!clean)
        ++cutData_;
    data_.push_back({us, *v});
}

void CheckRunner::Received(QByteArrayView chunk, qint64 us)
{
    const quint64 before = analyzer_.Counts().Of(PacketKind::Data);
    analyzer_.Received(chunk, us);
    if (closing_ && --closing_ == 0)
        transitionBytes_ += analyzer_.Counts().StrayBytes - strayBefore_;
    const quint64 after = analyzer_.Counts().Of(PacketKind::Data);
    if (after != before) {
        // The port hands a long read on in pieces, one right after the
        // other: only the last piece's count is the count at that time.
        // Not across a configuration: the count after it may hold packets
        // of the new one.
        const qint64 configUs = configs_.empty() ? 0 : configs_.back().Us;
        if (!marks_.empty() && us - marks_.back().Us < MarkMergeUs && (marks_.back().Us >= configUs || us < configUs))
            marks_.back().Count = static_cast<std::int64_t>(after);
        else
            marks_.push_back({us, static_cast<std::int64_t>(after)});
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

void CheckRunner::Send(const QByteArray& bytes)
{
    if (lost_)
        throw LinkFailure(lost_->toStdString());
    analyzer_.Sent(bytes, now_());
    try {
        port_.Write(bytes);
    } catch (const std::exception& e) {
        throw LinkFailure(std::string("writing to the port failed: ") + e.what());
    }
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
        && (cached_->Settled || cached_->Seconds() >= seconds - 1e-6))
        return *cached_;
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
        Send(config);
        current_ = s;
        changedUs_ = now_();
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
        Send(command);
        changedUs_ = now_();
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
        w.EndUs = untilUs;
        w.Marks.clear();
        w.Pulses.clear();
        w.Data.clear();
        for (const ChunkMark& m : marks_)
            if (m.Us >= w.BeginUs && m.Us < w.EndUs)
                w.Marks.push_back(m);
        for (const auto& [us, bpm] : pulses_)
            if (us >= w.BeginUs && us < w.EndUs)
                w.Pulses.push_back(bpm);
        // The samples on their time line: a gap is filled with the last
        // sample before it, so times taken from sample counts stay right.
        w.Link = MeasureRate(w.Marks, gapPeriods_, w.EndUs);
        w.Link.GapsAt.clear();
        for (const auto& g : FindGaps(w.Marks, w.Rate(), gapPeriods_, w.EndUs))
            w.Link.GapsAt.push_back({g.first, g.second});
        w.Link.Gaps = static_cast<int>(w.Link.GapsAt.size());
        const RateResult& rr = w.Link;
        auto gap = rr.GapsAt.begin();
        for (const DataSample& d : data_) {
            if (d.Us < w.BeginUs || d.Us >= w.EndUs)
                continue;
            if (gap != rr.GapsAt.end() && d.Us >= gap->first) {
                for (std::int64_t k = 0; k < gap->second && !w.Data.empty(); ++k)
                    w.Data.push_back(w.Data.back());
                ++gap;
            }
            w.Data.push_back(d);
        }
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
        const QString expected = SentLine(configs_.back().Settings);
        auto answered = [this, sentUs, expected] {
            for (auto it = status_.rbegin(); it != status_.rend() && it->first >= sentUs; ++it)
                if (ReportedLine(it->second) == expected)
                    return true;
            return false;
        };
        WaitUntil(sentUs + statusTimeoutUs_, answered);
    }
    if (qEnvironmentVariableIsSet("TQ_CHECK_DEBUG")) {
        const RateResult& rr = w.Link;
        fprintf(stderr, "window %s rate %.3f gaps %d, %.2f s%s\n", qPrintable(SettingsToText(s)), rr.Rate, rr.Gaps,
                w.Seconds(), w.Settled ? " (enough beats)" : "");
        for (const auto& [us, n] : rr.GapsAt)
            fprintf(stderr, "  GAP at %.3f s: %lld\n", (us - w.BeginUs) / 1e6, (long long)n);
    }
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
    int number = 0;
    for (const PlanStep& step : plan_.Steps) {
        if (OnStep)
            OnStep(++number, static_cast<int>(plan_.Steps.size()), step);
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
        stepDone_[static_cast<std::size_t>(number - 1)] = 1;
    }
    if (lost_)
        throw LinkFailure(lost_->toStdString());
    MeasureRates();
    for (std::size_t i = 0; i < plan_.Steps.size(); ++i) {
        const PlanStep& step = plan_.Steps[i];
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

void CheckRunner::Identification(const PlanStep& step)
{
    const int before = identCount_;
    const qint64 t0 = now_();
    Send(IdentifyCommand);
    WaitUntil(t0 + static_cast<qint64>(step.TimeoutS * 1e6), [this, before] { return identCount_ > before; });
    if (identCount_ == before) {
        const QString why = QStringLiteral("no answer to Identify within %1 s").arg(FormatNumber(step.TimeoutS));
        Add(Missing(QStringLiteral("identification.answer"), QStringLiteral("s"), why));
        Add(Missing(QStringLiteral("identification.text"), QString(), why));
        return;
    }
    Add(Numeric(QStringLiteral("identification.answer"), QStringLiteral("s"),
                static_cast<double>(*identUs_ - t0) / 1e6, {}, step.TimeoutS));
    Measurement text = TextValue(QStringLiteral("identification.text"), *result_.Identification);
    if (!step.Pattern.isEmpty()) {
        text.Pattern = step.Pattern;
        if (!QRegularExpression(step.Pattern).match(*result_.Identification).hasMatch()) {
            text.Result = Outcome::Fail;
            text.Why = QStringLiteral("does not match /%1/").arg(step.Pattern);
        }
    }
    Add(text);
}

void CheckRunner::Rate(const PlanStep& step)
{
    // Judged at the end, over every recording at each rate (MeasureRates);
    // only a rate that no other step records at gets a recording here.
    rateSteps_.push_back({&step, result_.Measurements.size()});
    for (int rate : step.Rates) {
        const int code = RateIndex(rate);
        const bool elsewhere = std::any_of(plan_.Steps.begin(), plan_.Steps.end(), [code](const PlanStep& p) {
            return (p.Kind == StepKind::Calibration || p.Kind == StepKind::Leads || p.Kind == StepKind::HeartRate
                    || p.Kind == StepKind::Mains)
                && p.Settings.TransIndex == code;
        });
        if (elsewhere)
            continue;
        ModuleSettings s = step.Settings;
        s.TransIndex = static_cast<std::uint8_t>(code);
        Capture(s, step.Seconds, {}, false);
    }
}

void CheckRunner::MeasureRates()
{
    if (!segments_.empty() && segments_.back().EndUs < 0)
        segments_.back().EndUs = now_();
    // Gaps: each configuration on its own (a module may begin its packets
    // anew after a configuration), single missing packets counted.
    std::vector<Fitted> fitted;
    gaps_ = 0;
    missing_ = 0;
    for (const Segment& seg : segments_) {
        std::vector<ChunkMark> marks;
        for (const ChunkMark& m : marks_)
            if (m.Us >= seg.BeginUs && m.Us < seg.EndUs)
                marks.push_back(m);
        if (marks.size() < 3)
            continue;
        std::vector<qint64> doubtful;
        const auto found = FindGaps(marks, PacketsPerSecond(seg.RateCode), gapPeriods_, seg.EndUs, &doubtful);
        gaps_ += static_cast<int>(found.size());
        for (const auto& g : found)
            missing_ += g.second;
        if (qEnvironmentVariableIsSet("TQ_CHECK_DEBUG")) {
            fprintf(stderr, "segment %d: %.2f s, %zu marks, %zu gaps\n", seg.RateCode,
                    (seg.EndUs - seg.BeginUs) / 1e6, marks.size(), found.size());
            for (const auto& g : found)
                fprintf(stderr, "  gap at %.4f s: %lld\n", (g.first - marks.front().Us) / 1e6, (long long)g.second);
        }
        // The gaps found counted in; where a step may be a gap or a late
        // sender the stretches on either side keep offsets of their own,
        // which neither reading of the step bends.
        Fitted f{seg.RateCode, {}, {}};
        std::int64_t added = 0;
        auto gap = found.begin();
        auto doubt = doubtful.begin();
        qint64 fromUs = marks.front().Us;
        for (const ChunkMark& m : marks) {
            while (gap != found.end() && m.Us >= gap->first)
                added += (gap++)->second;
            if (doubt != doubtful.end() && m.Us >= *doubt) {
                while (doubt != doubtful.end() && m.Us >= *doubt)
                    ++doubt;
                if (f.t.size() >= 3)
                    fitted.push_back(std::move(f));
                f = Fitted{seg.RateCode, {}, {}};
                fromUs = m.Us;
            }
            f.t.push_back(static_cast<double>(m.Us - fromUs) / 1e6);
            f.n.push_back(static_cast<double>(m.Count - marks.front().Count + added));
        }
        if (f.t.size() >= 3)
            fitted.push_back(std::move(f));
    }

    for (const auto& [step, at] : rateSteps_) {
        std::vector<Measurement> ms;
        for (int rate : step->Rates) {
            const int code = RateIndex(rate);
            const QString name = QStringLiteral("rate.%1").arg(rate);
            std::vector<const Fitted*> mine;
            double seconds = 0;
            for (const Fitted& f : fitted)
                if (f.RateCode == code && f.t.size() >= 3) {
                    mine.push_back(&f);
                    seconds += f.t.back();
                }
            if (mine.empty() || seconds < 0.25) {
                ms.push_back(Unmeasured(name, QStringLiteral("1/s"),
                                        QStringLiteral("too few data packets before a gap or a late sender")));
                continue;
            }
            const double measured = UpperLineSlope(mine, rate);
            // Halves of each recording on their own: a sender late for a
            // good part of a recording (a busy machine, not a module) tilts
            // one half's line against the other's.
            std::vector<Fitted> halves[2];
            for (const Fitted* f : mine) {
                const double mid = f->t.back() / 2;
                for (int h = 0; h < 2; ++h) {
                    Fitted part{f->RateCode, {}, {}};
                    for (std::size_t i = 0; i < f->t.size(); ++i)
                        if ((f->t[i] < mid) == (h == 0)) {
                            part.t.push_back(f->t[i] - (h ? mid : 0));
                            part.n.push_back(f->n[i]);
                        }
                    if (part.t.size() >= 3)
                        halves[h].push_back(std::move(part));
                }
            }
            double disagreement = rate;  // no halves to compare: no judgement
            if (!halves[0].empty() && !halves[1].empty()) {
                std::vector<const Fitted*> h0, h1;
                for (const Fitted& f : halves[0])
                    h0.push_back(&f);
                for (const Fitted& f : halves[1])
                    h1.push_back(&f);
                disagreement = std::abs(UpperLineSlope(h0, rate) - UpperLineSlope(h1, rate));
            }
            // How firmly the points hold that line: in each quarter of a
            // recording, the point nearest the line is this many packets
            // below it; a line through points that far off at the first and
            // the last quarter (at least half the recording apart) tilts by
            // at most 4 * that / duration.
            double stamps = 0;
            for (const Fitted* f : mine) {
                double top = -1e300;
                for (std::size_t i = 0; i < f->t.size(); ++i)
                    top = std::max(top, f->n[i] - measured * f->t[i]);
                const double span = f->t.back();
                std::array<double, 4> nearest;
                nearest.fill(1e300);
                for (std::size_t i = 0; i < f->t.size(); ++i) {
                    const auto q = std::min<std::size_t>(3, static_cast<std::size_t>(4 * f->t[i] / span));
                    nearest[q] = std::min(nearest[q], measured * f->t[i] + top - f->n[i]);
                }
                double off = *std::max_element(nearest.begin(), nearest.end());
                if (off > 1e299)
                    off = 1;  // a quarter without a chunk: a packet either way
                // At least the packet count's own step over the recording.
                stamps += span / seconds * 4 * std::max(off, 0.05) / span;
            }
            const std::size_t pieces = mine.size();
            // The limit: the module's crystal and the PC's clock, each
            // within about 100 ppm of its nominal frequency, are what
            // tolerance_pct allows (0.02 % by default); what the arrival
            // times leave open is added.
            stamps += disagreement;
            const double tol = rate * step->TolerancePct / 100 + stamps;
            if (qEnvironmentVariableIsSet("TQ_CHECK_DEBUG")) {
                fprintf(stderr, "rate %d: %.4f, +-%.4f, %zu recordings, %.2f s\n", rate, measured, stamps, pieces, seconds);
            }
            Measurement m = Numeric(name, QStringLiteral("1/s"), measured, rate - tol, rate + tol);
            m.Text = QStringLiteral("%1 s in %2 recordings, +-%3 1/s from the arrival times")
                         .arg(FormatNumber(seconds)).arg(pieces).arg(FormatNumber(stamps));
            ms.push_back(m);
        }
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
    const qint64 end = now_();
    for (std::size_t i = 0; i < configs_.size(); ++i) {
        // The last status packet after the settling time tells what was in
        // force; without one, the answer to the status asked for right
        // after the configuration (the last one since, as one already on
        // its way when the configuration was sent comes before it).
        const qint64 sent = configs_[i].Us;
        const qint64 to = i + 1 < configs_.size() ? configs_[i + 1].Us : end;
        const QString name = QStringLiteral("settings.%1").arg(i + 1);
        const QString expected = SentLine(configs_[i].Settings);
        const QByteArray* last = nullptr;
        for (const qint64 from : {sent + static_cast<qint64>(plan_.SettleS * 1e6), sent}) {
            for (const auto& [us, packet] : status_)
                if (us >= from && us < to)
                    last = &packet;
            if (last)
                break;
        }
        if (!last) {
            Measurement m = Missing(name, QString(),
                                    QStringLiteral("no status packet while %1 was in force, none within %2 s of asking")
                                        .arg(expected, FormatNumber(static_cast<double>(statusTimeoutUs_) / 1e6)));
            m.Expected = expected;
            Add(m);
        } else {
            Add(TextValue(name, ReportedLine(*last), expected));
        }
    }
}

void CheckRunner::LinkIntegrity(const PlanStep& step)
{
    const LinkCounts& c = analyzer_.Counts();
    // Bytes of packets of another size while a configuration took effect
    // are no fault of the link: reported on their own.
    const quint64 transition = transitionBytes_ + (transition_ || closing_ ? c.StrayBytes - strayBefore_ : 0);
    Add(Numeric(QStringLiteral("link.transition_bytes"), QString(), static_cast<double>(transition)));
    Add(Numeric(QStringLiteral("link.stray_bytes"), QString(), static_cast<double>(c.StrayBytes - transition), {},
                step.StrayMax));
    Add(Numeric(QStringLiteral("link.cut_packets"), QString(), static_cast<double>(c.IdentCut + cutData_), {}, step.CutMax));
    Measurement gaps = Numeric(QStringLiteral("link.gaps"), QString(), gaps_, {}, step.GapsMax);
    gaps.Text = QStringLiteral("%1 data packets missing").arg(missing_);
    if (gaps.Result == Outcome::Fail)
        gaps.Why = QStringLiteral("%1 data packets missing in %2 places (at least %3 in a row each)")
                       .arg(missing_).arg(gaps_).arg(FormatNumber(gapPeriods_));
    Add(gaps);
}
