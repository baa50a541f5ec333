// The PDF report of a module check, drawn with QPainter on a QPdfWriter;
// its pictures are made here from the run's recordings.

#include "Records.h"

#include "SettingsText.h"
#include "Signals.h"

#include <QPageSize>
#include <QPainter>
#include <QPainterPath>
#include <QPdfWriter>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>
#include <map>

namespace {

// Trace colours: the tests look for them on the rendered pages.
const QColor TraceColor(0, 70, 200);
const QColor PeakColor(220, 0, 0);
const QColor FrameColor(150, 150, 150);
const QColor GridColor(215, 215, 215);
const QColor PassColor(0, 120, 0);
const QColor FailColor(200, 0, 0);

// Text wrapped at spaces; broken anywhere only when one word alone is wider
// than the line, so that nothing is cut off.
int WrapFlags(const QFontMetrics& fm, const QString& text, int width)
{
    for (const QString& word : text.split(u' '))
        if (fm.horizontalAdvance(word) > width)
            return Qt::AlignLeft | Qt::AlignTop | Qt::TextWrapAnywhere;
    return Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap;
}

class Pages {
public:
    Pages(QPdfWriter& writer, QPainter& p) : writer_(writer), p_(p)
    {
        width_ = p_.device()->width();
        height_ = p_.device()->height();
    }
    int Width() const { return width_; }
    int Height() const { return height_; }
    // Device pixels for points.
    int Pt(double points) const { return static_cast<int>(points * writer_.resolution() / 72.0); }

    void NewPage()
    {
        writer_.newPage();
        y_ = 0;
    }
    int& Y() { return y_; }

    void Font(double points, bool bold = false)
    {
        QFont f(QStringLiteral("DejaVu Sans"));
        f.setPointSizeF(points);
        f.setBold(bold);
        // No ligatures: "fi" stays two letters for whoever reads the text out.
        f.setStyleStrategy(QFont::PreferNoShaping);
        p_.setFont(f);
    }
    // Text wrapped into lines of the page's width from x, at y_, moving y_
    // down; a word too long for a line is broken, so nothing is cut off.
    void Line(const QString& text, double points, bool bold = false, const QColor& color = Qt::black, int x = 0)
    {
        Font(points, bold);
        p_.setPen(color);
        const int flags = WrapFlags(p_.fontMetrics(), text, width_ - x);
        const QRect r = p_.boundingRect(QRect(x, y_, width_ - x, height_), flags, text);
        if (y_ + r.height() > height_ && y_ > 0)
            NewPage();
        p_.drawText(QRect(x, y_, width_ - x, r.height()), flags, text);
        y_ += std::max(r.height(), p_.fontMetrics().height());
    }
    QPainter& P() { return p_; }

private:
    QPdfWriter& writer_;
    QPainter& p_;
    int width_ = 0, height_ = 0;
    int y_ = 0;
};

// A step of 1, 2 or 5 times a power of ten that cuts span into about n parts.
double NiceStep(double span, int n)
{
    if (!(span > 0))
        return 1;
    const double raw = span / n;
    const double ten = std::pow(10.0, std::floor(std::log10(raw)));
    for (double m : {1.0, 2.0, 5.0})
        if (raw <= m * ten)
            return m * ten;
    return 10 * ten;
}

QString TickText(double v, double step)
{
    const int decimals = step >= 1 ? 0 : static_cast<int>(std::ceil(-std::log10(step) - 1e-9));
    QString s = QString::number(v, 'f', decimals);
    return s == QLatin1String("-0") || s == QLatin1String("-0.0") || s == QLatin1String("-0.00") ? QString(s).remove(u'-') : s;
}

// A frame with a grid at round values of both axes: x from x0 to x1, y from
// y0 (bottom) to y1 (top). The y values are written left of the frame; the
// x values below it when xLabels.
struct Axes {
    QRect box;
    double x0 = 0, x1 = 1, y0 = 0, y1 = 1;

    double X(double x) const { return box.left() + box.width() * (x - x0) / (x1 - x0); }
    double Y(double y) const { return box.bottom() - box.height() * (y - y0) / (y1 - y0); }

    // The highest value written on each axis carries the unit ("2.5 s",
    // "0.5 mV"). Without edgeLabels no y value is written on the frame's top
    // or bottom edge, where a picture above or below would touch it.
    void Draw(Pages& pg, int xTicks, int yTicks, bool xLabels, const QString& xUnit, const QString& yUnit,
              bool edgeLabels = true) const
    {
        QPainter& p = pg.P();
        pg.Font(6.5);
        const double xs = NiceStep(x1 - x0, xTicks), ys = NiceStep(y1 - y0, yTicks);
        std::vector<double> xsAt, ysAt;
        for (double x = std::ceil(x0 / xs - 1e-9) * xs; x <= x1 + 1e-9 * xs; x += xs)
            xsAt.push_back(x);
        for (double y = std::ceil(y0 / ys - 1e-9) * ys; y <= y1 + 1e-9 * ys; y += ys)
            ysAt.push_back(y);
        if (!edgeLabels)
            ysAt.erase(std::remove_if(ysAt.begin(), ysAt.end(),
                                      [&](double y) { return std::abs(y - y0) < ys / 2 || std::abs(y - y1) < ys / 2; }),
                       ysAt.end());
        for (std::size_t i = 0; i < xsAt.size(); ++i) {
            const double x = xsAt[i];
            p.setPen(QPen(GridColor, 1));
            p.drawLine(QPointF(X(x), box.top()), QPointF(X(x), box.bottom()));
            if (xLabels) {
                const QString text = TickText(x, xs) + (i + 1 == xsAt.size() ? u' ' + xUnit : QString());
                p.setPen(Qt::black);
                // The last value ends at the frame's right edge.
                const bool last = i + 1 == xsAt.size() && X(x) > box.right() - pg.Pt(12);
                const QRectF at = last ? QRectF(X(x) - pg.Pt(40), box.bottom() + pg.Pt(1), pg.Pt(40), pg.Pt(9))
                                       : QRectF(X(x) - pg.Pt(20), box.bottom() + pg.Pt(1), pg.Pt(40), pg.Pt(9));
                p.drawText(at, (last ? Qt::AlignRight : Qt::AlignHCenter) | Qt::AlignTop, text);
            }
        }
        for (double y = std::ceil(y0 / ys - 1e-9) * ys; y <= y1 + 1e-9 * ys; y += ys) {
            p.setPen(QPen(GridColor, 1));
            p.drawLine(QPointF(box.left(), Y(y)), QPointF(box.right(), Y(y)));
        }
        for (std::size_t i = 0; i < ysAt.size(); ++i) {
            const double y = ysAt[i];
            const QString text = TickText(y, ys) + (i + 1 == ysAt.size() ? u' ' + yUnit : QString());
            p.setPen(Qt::black);
            p.drawText(QRectF(box.left() - pg.Pt(40), Y(y) - pg.Pt(4.5), pg.Pt(38), pg.Pt(9)), Qt::AlignRight | Qt::AlignVCenter,
                       text);
        }
        p.setPen(QPen(FrameColor, 1));
        p.setBrush(Qt::NoBrush);
        p.drawRect(box);
    }

    // A series of points (i * dx, v[i]), clipped to the frame.
    void Trace(QPainter& p, const std::vector<double>& v, double dx, const QColor& color, int penWidth) const
    {
        if (v.size() < 2)
            return;
        QPainterPath path;
        for (std::size_t i = 0; i < v.size(); ++i) {
            const QPointF pt(X(x0 + dx * static_cast<double>(i)), Y(std::clamp(v[i], y0, y1)));
            if (i == 0)
                path.moveTo(pt);
            else
                path.lineTo(pt);
        }
        p.save();
        p.setClipRect(box);
        p.setPen(QPen(color, penWidth));
        p.setBrush(Qt::NoBrush);
        p.drawPath(path);
        p.restore();
    }
};

double Median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The value below which a fraction q of v lies.
double Quantile(std::vector<double> v, double q)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[static_cast<std::size_t>(std::lround(q * static_cast<double>(v.size() - 1)))];
}

std::vector<int> ChannelsOf(const Window& w)
{
    std::vector<int> channels;
    for (int k = 0; k < 8; ++k)
        if (w.Settings.Channels & (1u << k))
            channels.push_back(k);
    return channels;
}

// What the pictures show, chosen from the run's recordings: the last
// calibration stage recorded; the first recording of the lead relations or
// the heart rate, with the R peaks on the heart rate's lead (II without
// one); the spectra of the last mains step, filter off and on.
struct Pictures {
    const Window* Calibration = nullptr;
    int CalibrationStage = 0;
    const Window* Strip = nullptr;
    int StripLead = 1;
    std::vector<double> RPeaks;
    std::vector<double> SpectrumOff, SpectrumOn;
    double SpectrumBinHz = 0;
    int MainsHz = 50;
};

Pictures ChoosePictures(const CheckResult& r)
{
    Pictures p;
    auto kind = [&r](std::size_t step) { return r.Plan.Steps[step].Kind; };
    for (const Recording& rec : r.Recordings)
        for (std::size_t step : rec.Steps)
            if (step < r.Plan.Steps.size() && kind(step) == StepKind::Calibration) {
                p.Calibration = &rec.Data;
                p.CalibrationStage = rec.Data.Settings.AmpIndex + 1;
            }
    for (const Recording& rec : r.Recordings) {
        bool ecg = false;
        for (std::size_t step : rec.Steps)
            if (step < r.Plan.Steps.size() && (kind(step) == StepKind::Leads || kind(step) == StepKind::HeartRate)) {
                ecg = true;
                if (kind(step) == StepKind::HeartRate)
                    p.StripLead = r.Plan.Steps[step].Lead;
            }
        if (ecg) {
            p.Strip = &rec.Data;
            p.RPeaks = DetectQrsPanTompkins(rec.Data.Channel(p.StripLead), rec.Data.Rate());
            break;
        }
    }
    // The mains steps, in the plan's order (the order they ran); the last
    // with both recordings is shown.
    std::vector<std::size_t> mainsSteps;
    for (const Recording& rec : r.Recordings)
        for (std::size_t step : rec.Steps)
            if (step < r.Plan.Steps.size() && kind(step) == StepKind::Mains
                && std::find(mainsSteps.begin(), mainsSteps.end(), step) == mainsSteps.end())
                mainsSteps.push_back(step);
    std::sort(mainsSteps.begin(), mainsSteps.end());
    for (auto it = mainsSteps.rbegin(); it != mainsSteps.rend(); ++it) {
        const Window *on = nullptr, *off = nullptr;
        for (const Recording& rec : r.Recordings)
            if (std::find(rec.Steps.begin(), rec.Steps.end(), *it) != rec.Steps.end())
                (rec.Data.Settings.FilterIndex ? on : off) = &rec.Data;
        if (!on || !off)
            continue;
        const PlanStep& step = r.Plan.Steps[*it];
        p.MainsHz = step.MainsHz;
        p.SpectrumOff = PowerSpectrum(off->Tail(step.Lead, step.Seconds), off->Rate(), &p.SpectrumBinHz);
        p.SpectrumOn = PowerSpectrum(on->Tail(step.Lead, step.Seconds), on->Rate(), nullptr);
        break;
    }
    return p;
}

// The module's gain at a stage in counts per mV. The calibration signal is
// a 1 mV rectangle, so its amplitude in counts is the gain; the median over
// the channels is the module's, so that one lead's wrong gain shows as a
// wrong size. Nothing when the stage was not calibrated.
std::optional<double> CountsPerMv(const CheckResult& r, const Pictures& pics, int stage)
{
    std::vector<double> amplitudes;
    static const QRegularExpression name(QStringLiteral("^calibration\\.stage(\\d)\\.[^.]+\\.amplitude$"));
    for (const Measurement& m : r.Measurements) {
        const auto match = name.match(m.Name);
        if (match.hasMatch() && match.captured(1).toInt() == stage && m.Value && *m.Value > 0
            && m.Result != Outcome::Error)
            amplitudes.push_back(*m.Value);
    }
    if (amplitudes.empty() && pics.Calibration && pics.CalibrationStage == stage)
        for (int k : ChannelsOf(*pics.Calibration)) {
            const Rectangle rect = MeasureRectangle(pics.Calibration->Channel(k), pics.Calibration->Rate());
            if (rect.Ok && rect.Amplitude > 0)
                amplitudes.push_back(rect.Amplitude);
        }
    if (amplitudes.empty())
        return std::nullopt;
    return Median(amplitudes);
}

// The scale of a picture: mV when the stage was calibrated, else counts.
struct Scale {
    double perUnit = 1;  // counts per unit
    QString unit;        // "mV" or "counts"
    QString text;        // how the scale was found, for the page
};

Scale ScaleAt(const CheckResult& r, const Pictures& pics, int stage)
{
    if (const auto cpm = CountsPerMv(r, pics, stage))
        return {*cpm, QStringLiteral("mV"),
                QStringLiteral("1 mV = %1 counts at Stage %2 (the calibration rectangle's amplitude, median of the "
                               "channels)").arg(FormatNumber(*cpm)).arg(stage)};
    return {1, QStringLiteral("counts"), QStringLiteral("in counts: Stage %1 was not calibrated").arg(stage)};
}

// A span that holds every channel's swing on one scale, in round steps.
double CommonSpan(const std::vector<double>& swings, double least)
{
    double span = least;
    for (double s : swings)
        span = std::max(span, s * 1.2);
    const double step = NiceStep(span, 4);
    return std::ceil(span / step - 1e-9) * step;
}

void Table(Pages& pg, const CheckResult& r)
{
    QPainter& p = pg.P();
    const int pad = pg.Pt(4);
    const int cols[4] = {0, pg.Width() * 37 / 100, pg.Width() * 63 / 100, pg.Width() * 88 / 100};
    auto width = [&](int c) { return (c < 3 ? cols[c + 1] : pg.Width()) - cols[c] - pad; };
    auto header = [&] {
        pg.Font(7.5, true);
        p.setPen(Qt::black);
        const char* titles[4] = {"Measurement", "Value", "Limits", "Result"};
        const int h = p.fontMetrics().height();
        for (int c = 0; c < 4; ++c)
            p.drawText(QRect(cols[c], pg.Y(), width(c), h), Qt::AlignLeft | Qt::AlignTop, QLatin1String(titles[c]));
        pg.Y() += h + pg.Pt(1);
        p.setPen(QPen(FrameColor, 1));
        p.drawLine(0, pg.Y(), pg.Width(), pg.Y());
        pg.Y() += pg.Pt(1);
    };
    header();
    for (const Measurement& m : r.Measurements) {
        // Every cell whole, wrapped where it is long; the reason of a FAIL or
        // an ERROR on its own lines below.
        pg.Font(7.5);
        const QString texts[4] = {m.Name, m.ValueText(), m.LimitText(), OutcomeText(m.Result)};
        int h = p.fontMetrics().height();
        int flags[4];
        for (int c = 0; c < 4; ++c) {
            flags[c] = WrapFlags(p.fontMetrics(), texts[c], width(c));
            h = std::max(h, p.boundingRect(QRect(0, 0, width(c), pg.Height()), flags[c], texts[c]).height());
        }
        const QString why = m.Result == Outcome::Pass ? QString() : m.Why.isEmpty() ? QStringLiteral("-") : m.Why;
        int whyH = 0, whyFlags = 0;
        if (!why.isEmpty()) {
            pg.Font(7);
            whyFlags = WrapFlags(p.fontMetrics(), why, pg.Width() - cols[1]);
            whyH = p.boundingRect(QRect(0, 0, pg.Width() - cols[1], pg.Height()), whyFlags, why).height();
        }
        if (pg.Y() + h + whyH > pg.Height()) {
            pg.NewPage();
            header();
        }
        pg.Font(7.5);
        for (int c = 0; c < 4; ++c) {
            p.setPen(c < 3 ? QColor(Qt::black) : m.Result == Outcome::Pass ? PassColor : FailColor);
            p.drawText(QRect(cols[c], pg.Y(), width(c), h), flags[c], texts[c]);
        }
        pg.Y() += h;
        if (!why.isEmpty()) {
            pg.Font(7);
            p.setPen(FailColor);
            p.drawText(QRect(cols[1], pg.Y(), pg.Width() - cols[1], whyH), whyFlags, why);
            pg.Y() += whyH + pg.Pt(1);
        }
    }
}

void CalibrationPage(Pages& pg, const CheckResult& r, const Pictures& pics)
{
    const Window& w = *pics.Calibration;
    const Scale scale = ScaleAt(r, pics, pics.CalibrationStage);
    pg.Line(QStringLiteral("Calibration rectangle, Stage %1 (%2 per second)").arg(pics.CalibrationStage).arg(w.Rate()), 13, true);
    pg.Line(QStringLiteral("Each channel after Calibrate on one scale, %1 from the middle of its rectangle; time in "
                           "seconds. %2.").arg(scale.unit, scale.text), 9);
    pg.Y() += pg.Pt(8);
    const std::vector<int> channels = ChannelsOf(w);
    struct Trace {
        int k;
        std::vector<double> v;  // in the scale's unit, from the middle
        QString label;
    };
    std::vector<Trace> traces;
    std::vector<double> swings;
    for (int k : channels) {
        const std::vector<double> counts = w.Channel(k);
        const Rectangle rect = MeasureRectangle(counts, w.Rate());
        double mid = 0;
        QString label = ChannelName(k);
        if (rect.Ok) {
            mid = (rect.Low + rect.High) / 2;
            label += QStringLiteral("   amplitude %1 %2").arg(FormatNumber(rect.Amplitude / scale.perUnit), scale.unit);
        } else if (!counts.empty()) {
            mid = (*std::min_element(counts.begin(), counts.end()) + *std::max_element(counts.begin(), counts.end())) / 2;
            label += QStringLiteral("   no rectangle");
        }
        Trace t{k, {}, label};
        for (double c : counts)
            t.v.push_back((c - mid) / scale.perUnit);
        if (!t.v.empty())
            swings.push_back(2 * std::max(std::abs(*std::min_element(t.v.begin(), t.v.end())),
                                          std::abs(*std::max_element(t.v.begin(), t.v.end()))));
        traces.push_back(std::move(t));
    }
    const double span = CommonSpan(swings, scale.unit == u"mV" ? 1.5 : 10);
    const double seconds = std::max(1.0, static_cast<double>(w.Data.size()) / w.Rate());
    const int cols = 2;
    const int rows = static_cast<int>((traces.size() + 1) / 2);
    const int left = pg.Pt(42), gap = pg.Pt(8), title = pg.Pt(12), below = pg.Pt(12);
    const int boxW = (pg.Width() - cols * left - gap) / cols;
    const int boxH = std::min(pg.Pt(150), (pg.Height() - pg.Y()) / std::max(1, rows) - gap - title - below);
    for (std::size_t i = 0; i < traces.size(); ++i) {
        const int c = static_cast<int>(i) % cols, rr = static_cast<int>(i) / cols;
        Axes a;
        a.box = QRect(left + c * (boxW + gap + left), pg.Y() + rr * (boxH + gap + title + below) + title, boxW, boxH);
        a.x0 = 0;
        a.x1 = seconds;
        a.y0 = -span / 2;
        a.y1 = span / 2;
        pg.Font(9, true);
        pg.P().setPen(Qt::black);
        pg.P().drawText(QRect(a.box.left(), a.box.top() - title, boxW, title), Qt::AlignLeft | Qt::AlignVCenter, traces[i].label);
        a.Draw(pg, 6, 4, true, QStringLiteral("s"), scale.unit);
        a.Trace(pg.P(), traces[i].v, 1 / w.Rate(), TraceColor, pg.Pt(1));
    }
}

void StripPage(Pages& pg, const CheckResult& r, const Pictures& pics)
{
    const Window& w = *pics.Strip;
    const int stage = w.Settings.AmpIndex + 1;
    const Scale scale = ScaleAt(r, pics, stage);
    const double seconds = std::min(10.0, static_cast<double>(w.Data.size()) / w.Rate());
    const auto n = static_cast<std::size_t>(seconds * w.Rate());
    pg.Line(QStringLiteral("%1 s of every lead, R peaks detected on %2 marked").arg(seconds, 0, 'f', 1).arg(ChannelName(pics.StripLead)), 13, true);
    pg.Line(QStringLiteral("%1 per second, Stage %2; R peaks by the Pan-Tompkins detector. Every lead on one scale, "
                           "%3 from its median; time in seconds. %4.")
                .arg(w.Rate()).arg(stage).arg(scale.unit, scale.text), 9);
    pg.Y() += pg.Pt(8);
    const std::vector<int> channels = ChannelsOf(w);
    std::vector<std::vector<double>> traces;
    std::vector<double> swings;
    for (int k : channels) {
        std::vector<double> v = w.Channel(k);
        v.resize(std::min(v.size(), n));
        const double mid = Median(v);
        for (double& x : v)
            x = (x - mid) / scale.perUnit;
        // A single spike does not squeeze every lead: the swing of the
        // middle 99.5 % of the samples.
        if (!v.empty())
            swings.push_back(2 * std::max(std::abs(Quantile(v, 0.0025)), std::abs(Quantile(v, 0.9975))));
        traces.push_back(std::move(v));
    }
    const double span = CommonSpan(swings, scale.unit == u"mV" ? 1 : 10);
    const int label = pg.Pt(62), below = pg.Pt(10);
    const int rowH = (pg.Height() - pg.Y() - below) / std::max<int>(1, static_cast<int>(channels.size()));
    for (std::size_t i = 0; i < channels.size(); ++i) {
        const std::vector<double>& v = traces[i];
        Axes a;
        a.box = QRect(label, pg.Y() + static_cast<int>(i) * rowH + pg.Pt(3), pg.Width() - label, rowH - pg.Pt(6));
        a.x0 = 0;
        a.x1 = seconds;
        a.y0 = -span / 2;
        a.y1 = span / 2;
        const bool last = i + 1 == channels.size();
        a.Draw(pg, 10, 4, last, QStringLiteral("s"), scale.unit, false);
        pg.Font(9, true);
        pg.P().setPen(Qt::black);
        pg.P().drawText(QRect(0, a.box.top(), label, a.box.height()), Qt::AlignLeft | Qt::AlignVCenter, ChannelName(channels[i]));
        // The R peaks marked just above the frame, clear of the trace.
        pg.P().setPen(QPen(PeakColor, pg.Pt(1.2)));
        for (double peak : pics.RPeaks) {
            if (peak >= static_cast<double>(v.size()))
                continue;
            const double x = a.X(peak / w.Rate());
            pg.P().drawLine(QPointF(x, a.box.top() - pg.Pt(3)), QPointF(x, a.box.top()));
        }
        a.Trace(pg.P(), v, 1 / w.Rate(), TraceColor, pg.Pt(0.7));
    }
}

// The half width of the spectrum's band around the mains frequency: the
// measurement compares the power within 1 Hz of it with that 3-8 Hz beside it.
constexpr double BandHalfHz = 12;

void SpectrumPage(Pages& pg, const Pictures& r)
{
    const double from = std::max(0.0, r.MainsHz - BandHalfHz), to = r.MainsHz + BandHalfHz;
    pg.Line(QStringLiteral("Mains spectrum %1-%2 Hz around %3 Hz, filter off and on")
                .arg(FormatNumber(from), FormatNumber(to)).arg(r.MainsHz), 13, true);
    pg.Line(QStringLiteral("Power per bin of %1 Hz in dB (re 1 count squared) over frequency in Hz; red: filter off, "
                           "blue: filter on. The dashed line is the mains frequency.")
                .arg(FormatNumber(r.SpectrumBinHz)), 9);
    pg.Y() += pg.Pt(12);
    // The bins of the band, as (Hz, dB).
    auto band = [&](const std::vector<double>& power) {
        std::vector<std::pair<double, double>> out;
        for (std::size_t i = 0; i < power.size(); ++i) {
            const double hz = r.SpectrumBinHz * static_cast<double>(i);
            if (hz >= from - 1e-9 && hz <= to + 1e-9)
                out.push_back({hz, 10 * std::log10(std::max(power[i], 1e-6))});
        }
        return out;
    };
    const auto off = band(r.SpectrumOff), on = band(r.SpectrumOn);
    double lo = 0, hi = 1;
    bool any = false;
    for (const auto* s : {&off, &on})
        for (const auto& [hz, db] : *s) {
            lo = any ? std::min(lo, db) : db;
            hi = any ? std::max(hi, db) : db;
            any = true;
        }
    const double step = NiceStep(hi - lo + 1, 5);
    Axes a;
    a.box = QRect(pg.Pt(44), pg.Y(), pg.Width() - pg.Pt(44), pg.Height() * 3 / 5);
    a.x0 = from;
    a.x1 = to;
    a.y0 = std::floor(lo / step) * step - step;
    a.y1 = std::ceil(hi / step) * step + step;
    a.Draw(pg, 12, 6, true, QStringLiteral("Hz"), QStringLiteral("dB"));
    pg.P().setPen(QPen(FrameColor, 1, Qt::DashLine));
    pg.P().drawLine(QPointF(a.X(r.MainsHz), a.box.top()), QPointF(a.X(r.MainsHz), a.box.bottom()));
    for (const auto& [series, color] : {std::make_pair(&off, PeakColor), std::make_pair(&on, TraceColor)}) {
        QPainterPath path;
        for (std::size_t i = 0; i < series->size(); ++i) {
            const QPointF pt(a.X((*series)[i].first), a.Y((*series)[i].second));
            if (i == 0)
                path.moveTo(pt);
            else
                path.lineTo(pt);
        }
        pg.P().setPen(QPen(color, pg.Pt(1.8)));
        pg.P().setBrush(Qt::NoBrush);
        pg.P().drawPath(path);
    }
}

}  // namespace

bool DrawPdfReport(const CheckResult& r, QIODevice* device, QString* error)
{
    QPdfWriter writer(device);
    writer.setPageSize(QPageSize(QPageSize::A4));
    writer.setPageMargins(QMarginsF(15, 15, 15, 15), QPageLayout::Millimeter);
    writer.setResolution(200);
    writer.setTitle(QStringLiteral("TQ31900 module check"));
    writer.setCreator(QStringLiteral("tq-check"));
    QPainter painter;
    if (!painter.begin(&writer)) {
        *error = QStringLiteral("the PDF could not be begun");
        return false;
    }
    Pages pg(writer, painter);
    const bool pass = r.Passed();
    pg.Line(QStringLiteral("TQ31900 module check"), 18, true);
    pg.Line(VerdictLine(r), 14, true, pass ? PassColor : FailColor);
    pg.Y() += pg.Pt(6);
    pg.Line(QStringLiteral("Identification: %1").arg(r.Identification.value_or(QStringLiteral("(none)")).trimmed()), 9);
    pg.Line(QStringLiteral("Serial: %1    Port: %2    Plan: %3").arg(r.Serial.isEmpty() ? QStringLiteral("-") : r.Serial, r.Port, r.Plan.Name), 9);
    pg.Line(QStringLiteral("Started %1 UTC, %2 s").arg(r.Start.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")))
                .arg(r.Start.msecsTo(r.End) / 1000.0, 0, 'f', 1), 9);
    pg.Y() += pg.Pt(10);
    Table(pg, r);
    const Pictures pics = ChoosePictures(r);
    if (pics.Calibration && !pics.Calibration->Data.empty()) {
        pg.NewPage();
        CalibrationPage(pg, r, pics);
    }
    if (pics.Strip && !pics.Strip->Data.empty()) {
        pg.NewPage();
        StripPage(pg, r, pics);
    }
    if (!pics.SpectrumOff.empty() && pics.SpectrumBinHz > 0) {
        pg.NewPage();
        SpectrumPage(pg, pics);
    }
    // The PDF's last part is written here: a failed end is a failed report.
    if (!painter.end()) {
        *error = QStringLiteral("the PDF could not be finished");
        return false;
    }
    return true;
}
