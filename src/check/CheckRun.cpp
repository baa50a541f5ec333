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

// Marks looked at after a window, for its gaps.
constexpr qint64 LookAheadUs = 1100000;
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
    analyzer_.OnPacket = [this](PacketKind kind, QByteArrayView packet, qint64 us) {
        switch (kind) {
        case PacketKind::Data:
            if (const auto v = DataValues(packet, analyzer_.DataChannels().value_or(0))) {
                // Sample bytes stay below the start bytes: a higher one is
                // the start of the next packet, so this one was cut short.
                for (int k = 0; k < 8; ++k)
                    if ((*v)[static_cast<std::size_t>(k)] >= 0xF8) {
                        ++cutData_;
                        break;
                    }
                data_.push_back({us, *v});
            }
            break;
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
        case PacketKind::Resp:
            break;
        }
    };
}

void CheckRunner::Received(QByteArrayView chunk, qint64 us)
{
    const quint64 before = analyzer_.Counts().Of(PacketKind::Data);
    analyzer_.Received(chunk, us);
    const quint64 after = analyzer_.Counts().Of(PacketKind::Data);
    if (after != before) {
        // The port hands a long read on in pieces, one right after the
        // other: only the last piece's count is the count at that time.
        if (!marks_.empty() && us - marks_.back().Us < MarkMergeUs)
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

Window CheckRunner::Capture(ModuleSettings s, double seconds, const QByteArray& command)
{
    s.Channels = plan_.Channels;
    if (command.isEmpty() && cached_ && SameSettings(cached_->Settings, s) && cached_->Seconds() >= seconds - 1e-6)
        return *cached_;
    cached_.reset();
    if (!current_ || !SameSettings(*current_, s)) {
        if (command.isEmpty())
            WaitUntil(rectangleEndUs_);  // no calibration rectangle in an ECG
        const QByteArray config = BuildConfigCommand(s);
        Send(config);
        current_ = s;
        changedUs_ = now_();
        configs_.push_back({s, changedUs_});
    } else if (command.isEmpty()) {
        WaitUntil(rectangleEndUs_);
    }
    if (!command.isEmpty()) {
        Send(command);
        changedUs_ = now_();
    }
    Window w;
    w.Settings = s;
    w.BeginUs = std::max(now_(), changedUs_ + static_cast<qint64>(plan_.SettleS * 1e6));
    WaitUntil(w.BeginUs);
    WaitUntil(w.BeginUs + static_cast<qint64>(seconds * 1e6));
    w.EndUs = now_();
    // A little longer, to tell a late sender from a gap at the end.
    WaitUntil(w.EndUs + LookAheadUs);
    for (const ChunkMark& m : marks_)
        if (m.Us >= w.BeginUs)
            w.Marks.push_back(m);
    for (const auto& [us, bpm] : pulses_)
        if (us >= w.BeginUs && us < w.EndUs)
            w.Pulses.push_back(bpm);
    // The samples on their time line: a gap is filled with the last sample
    // before it, so times taken from sample counts stay right.
    w.Link = MeasureRate(w.Marks, gapPeriods_, w.EndUs);
    const RateResult& rr = w.Link;
    gaps_ += rr.Gaps;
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
    if (qEnvironmentVariableIsSet("TQ_CHECK_DEBUG")) {
        fprintf(stderr, "window %s rate %.3f gaps %d\n", qPrintable(SettingsToText(s)), rr.Rate, rr.Gaps);
        for (const auto& [us, n] : rr.GapsAt)
            fprintf(stderr, "  GAP at %.3f s: %lld\n", (us - w.BeginUs) / 1e6, (long long)n);
        for (std::size_t i = 1; i < w.Marks.size(); ++i)
            fprintf(stderr, "  %lld %lld\n", (long long)(w.Marks[i].Us - w.Marks[i-1].Us), (long long)(w.Marks[i].Count - w.Marks[i-1].Count));
    }
    if (command.isEmpty())
        cached_ = w;
    return w;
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
        case StepKind::Rate: Rate(step); break;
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
    for (int rate : step.Rates) {
        ModuleSettings s = step.Settings;
        s.TransIndex = static_cast<std::uint8_t>(RateIndex(rate));
        const Window w = Capture(s, step.Seconds);
        const RateResult& r = w.Link;
        const QString name = QStringLiteral("rate.%1").arg(rate);
        if (!r.Ok) {
            Add(Unmeasured(name, QStringLiteral("1/s"), QStringLiteral("too few data packets")));
            continue;
        }
        const double tol = rate * step.TolerancePct / 100;
        Add(Numeric(name, QStringLiteral("1/s"), r.Rate, rate - tol, rate + tol));
    }
}

void CheckRunner::SettingsInForce(const PlanStep&)
{
    const qint64 end = now_();
    for (std::size_t i = 0; i < configs_.size(); ++i) {
        const qint64 from = configs_[i].Us + static_cast<qint64>(plan_.SettleS * 1e6);
        const qint64 to = i + 1 < configs_.size() ? configs_[i + 1].Us : end;
        const QString name = QStringLiteral("settings.%1").arg(i + 1);
        const QString expected = SentLine(configs_[i].Settings);
        const QByteArray* last = nullptr;
        for (const auto& [us, packet] : status_)
            if (us >= from && us < to)
                last = &packet;
        if (!last) {
            Measurement m = Missing(name, QString(), QStringLiteral("no status packet while %1 was in force").arg(expected));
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
    Add(Numeric(QStringLiteral("link.stray_bytes"), QString(), static_cast<double>(c.StrayBytes), {}, step.StrayMax));
    Add(Numeric(QStringLiteral("link.cut_packets"), QString(), static_cast<double>(c.IdentCut + cutData_), {}, step.CutMax));
    Add(Numeric(QStringLiteral("link.gaps"), QString(), gaps_, {}, step.GapsMax));
}
