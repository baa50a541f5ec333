// The PDF report of a module check, drawn with QPainter on a QPdfWriter.

#include "Records.h"

#include "SettingsText.h"

#include <QFile>
#include <QPageSize>
#include <QPainter>
#include <QPainterPath>
#include <QPdfWriter>

#include <algorithm>
#include <cmath>

namespace {

// Trace colours: the tests look for them on the rendered pages.
const QColor TraceColor(0, 70, 200);
const QColor PeakColor(220, 0, 0);
const QColor FrameColor(150, 150, 150);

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
    // A line of text at y_, moving y_ down.
    void Line(const QString& text, double points, bool bold = false, const QColor& color = Qt::black)
    {
        Font(points, bold);
        p_.setPen(color);
        const int h = p_.fontMetrics().height();
        p_.drawText(QRect(0, y_, width_, h), Qt::AlignLeft | Qt::AlignVCenter, text);
        y_ += h;
    }
    QPainter& P() { return p_; }

private:
    QPdfWriter& writer_;
    QPainter& p_;
    int width_ = 0, height_ = 0;
    int y_ = 0;
};

// A series in a frame, scaled to lo..hi.
void Plot(QPainter& p, const QRect& box, const std::vector<double>& v, double lo, double hi, const QColor& color,
          int penWidth)
{
    p.setPen(QPen(FrameColor, 1));
    p.setBrush(Qt::NoBrush);
    p.drawRect(box);
    if (v.size() < 2 || hi <= lo)
        return;
    QPainterPath path;
    for (std::size_t i = 0; i < v.size(); ++i) {
        const double x = box.left() + box.width() * static_cast<double>(i) / static_cast<double>(v.size() - 1);
        const double y = box.bottom() - box.height() * (std::clamp(v[i], lo, hi) - lo) / (hi - lo);
        if (i == 0)
            path.moveTo(x, y);
        else
            path.lineTo(x, y);
    }
    p.setPen(QPen(color, penWidth));
    p.drawPath(path);
}

std::pair<double, double> RangeOf(const std::vector<double>& v, double margin)
{
    if (v.empty())
        return {0, 1};
    const auto [a, b] = std::minmax_element(v.begin(), v.end());
    const double pad = std::max(1.0, (*b - *a) * margin);
    return {*a - pad, *b + pad};
}

void Table(Pages& pg, const CheckResult& r)
{
    QPainter& p = pg.P();
    const int row = pg.Pt(10);
    const int cols[4] = {0, pg.Width() * 45 / 100, pg.Width() * 66 / 100, pg.Width() * 88 / 100};
    auto header = [&] {
        pg.Font(7.5, true);
        p.setPen(Qt::black);
        const char* titles[4] = {"Measurement", "Value", "Limits", "Result"};
        for (int c = 0; c < 4; ++c)
            p.drawText(QRect(cols[c], pg.Y(), pg.Width(), row), Qt::AlignLeft | Qt::AlignVCenter, QLatin1String(titles[c]));
        pg.Y() += row;
        p.setPen(QPen(FrameColor, 1));
        p.drawLine(0, pg.Y(), pg.Width(), pg.Y());
    };
    header();
    for (const Measurement& m : r.Measurements) {
        if (pg.Y() + row > pg.Height()) {
            pg.NewPage();
            header();
        }
        pg.Font(7.5);
        p.setPen(Qt::black);
        const QString texts[4] = {m.Name, m.ValueText(), m.LimitText(), OutcomeText(m.Result)};
        for (int c = 0; c < 4; ++c) {
            if (c == 3)
                p.setPen(m.Result == Outcome::Pass ? QColor(0, 120, 0) : QColor(200, 0, 0));
            const int w = (c < 3 ? cols[c + 1] : pg.Width()) - cols[c] - pg.Pt(4);
            p.drawText(QRect(cols[c], pg.Y(), w, row), Qt::AlignLeft | Qt::AlignVCenter,
                       p.fontMetrics().elidedText(texts[c], Qt::ElideRight, w));
        }
        pg.Y() += row;
    }
}

void CalibrationPage(Pages& pg, const CheckResult& r)
{
    const Window& w = *r.Calibration;
    pg.Line(QStringLiteral("Calibration rectangle, Stage %1 (%2 per second)").arg(r.CalibrationStage).arg(w.Rate()), 13, true);
    pg.Line(QStringLiteral("Each channel shown after Calibrate, in counts."), 9);
    pg.Y() += pg.Pt(8);
    std::vector<int> channels;
    for (int k = 0; k < 8; ++k)
        if (w.Settings.Channels & (1u << k))
            channels.push_back(k);
    const int cols = 2;
    const int rows = static_cast<int>((channels.size() + 1) / 2);
    const int gap = pg.Pt(14);
    const int boxW = (pg.Width() - gap) / cols;
    const int boxH = std::min(pg.Pt(150), (pg.Height() - pg.Y()) / std::max(1, rows) - gap);
    for (std::size_t i = 0; i < channels.size(); ++i) {
        const int c = static_cast<int>(i) % cols, rr = static_cast<int>(i) / cols;
        const QRect box(c * (boxW + gap), pg.Y() + rr * (boxH + gap) + pg.Pt(12), boxW, boxH - pg.Pt(12));
        const std::vector<double> v = w.Channel(channels[i]);
        const auto [lo, hi] = RangeOf(v, 0.15);
        pg.Font(9, true);
        pg.P().setPen(Qt::black);
        pg.P().drawText(QRect(box.left(), box.top() - pg.Pt(12), boxW, pg.Pt(12)), Qt::AlignLeft | Qt::AlignVCenter,
                        QStringLiteral("%1   %2 .. %3 counts").arg(ChannelName(channels[i])).arg(lo, 0, 'f', 0).arg(hi, 0, 'f', 0));
        Plot(pg.P(), box, v, lo, hi, TraceColor, pg.Pt(1));
    }
}

void StripPage(Pages& pg, const CheckResult& r)
{
    const Window& w = *r.Strip;
    const double seconds = std::min(10.0, w.Data.size() / w.Rate());
    const auto n = static_cast<std::size_t>(seconds * w.Rate());
    pg.Line(QStringLiteral("%1 s of every lead, R peaks detected on %2 marked").arg(seconds, 0, 'f', 1).arg(ChannelName(r.StripLead)), 13, true);
    pg.Line(QStringLiteral("%1 per second, Stage %2; R peaks by the Pan-Tompkins detector.").arg(w.Rate()).arg(w.Settings.AmpIndex + 1), 9);
    pg.Y() += pg.Pt(8);
    std::vector<int> channels;
    for (int k = 0; k < 8; ++k)
        if (w.Settings.Channels & (1u << k))
            channels.push_back(k);
    const int label = pg.Pt(36);
    const int rowH = (pg.Height() - pg.Y()) / std::max<int>(1, static_cast<int>(channels.size()));
    for (std::size_t i = 0; i < channels.size(); ++i) {
        std::vector<double> v = w.Channel(channels[i]);
        v.resize(std::min(v.size(), n));
        const QRect box(label, pg.Y() + static_cast<int>(i) * rowH, pg.Width() - label, rowH - pg.Pt(6));
        pg.Font(9, true);
        pg.P().setPen(Qt::black);
        pg.P().drawText(QRect(0, box.top(), label, box.height()), Qt::AlignLeft | Qt::AlignVCenter, ChannelName(channels[i]));
        const auto [lo, hi] = RangeOf(v, 0.05);
        Plot(pg.P(), box, v, lo, hi, TraceColor, pg.Pt(0.7));
        pg.P().setPen(QPen(PeakColor, pg.Pt(1.2)));
        for (double peak : r.RPeaks) {
            if (peak >= static_cast<double>(v.size()) || v.size() < 2)
                continue;
            const int x = box.left() + static_cast<int>(box.width() * peak / static_cast<double>(v.size() - 1));
            pg.P().drawLine(x, box.top(), x, box.top() + box.height() / 8);
        }
    }
}

void SpectrumPage(Pages& pg, const CheckResult& r)
{
    pg.Line(QStringLiteral("Mains spectrum around %1 Hz, filter off and on").arg(r.MainsHz), 13, true);
    pg.Line(QStringLiteral("Power per bin in dB; red: filter off, blue: filter on."), 9);
    pg.Y() += pg.Pt(8);
    auto db = [](const std::vector<double>& p) {
        std::vector<double> v;
        for (double x : p)
            v.push_back(10 * std::log10(std::max(x, 1e-6)));
        return v;
    };
    const std::vector<double> off = db(r.SpectrumOff), on = db(r.SpectrumOn);
    std::vector<double> all = off;
    all.insert(all.end(), on.begin(), on.end());
    const auto [lo, hi] = RangeOf(all, 0.05);
    const QRect box(pg.Pt(30), pg.Y(), pg.Width() - pg.Pt(30), pg.Height() / 2);
    Plot(pg.P(), box, off, lo, hi, PeakColor, pg.Pt(0.8));
    Plot(pg.P(), box, on, lo, hi, TraceColor, pg.Pt(0.8));
    pg.Font(8);
    pg.P().setPen(Qt::black);
    const double maxHz = r.SpectrumBinHz * static_cast<double>(std::max<std::size_t>(1, off.size()) - 1);
    pg.P().drawText(QRect(box.left(), box.bottom() + pg.Pt(2), box.width(), pg.Pt(12)), Qt::AlignLeft,
                    QStringLiteral("0 Hz"));
    pg.P().drawText(QRect(box.left(), box.bottom() + pg.Pt(2), box.width(), pg.Pt(12)), Qt::AlignRight,
                    QStringLiteral("%1 Hz").arg(maxHz, 0, 'f', 0));
    if (maxHz > 0) {
        const int x = box.left() + static_cast<int>(box.width() * r.MainsHz / maxHz);
        pg.P().setPen(QPen(FrameColor, 1, Qt::DashLine));
        pg.P().drawLine(x, box.top(), x, box.bottom());
        pg.P().setPen(Qt::black);
        pg.P().drawText(QRect(x - pg.Pt(30), box.bottom() + pg.Pt(2), pg.Pt(60), pg.Pt(12)), Qt::AlignHCenter,
                        QStringLiteral("%1 Hz").arg(r.MainsHz));
    }
    pg.P().drawText(QRect(0, box.top(), pg.Pt(28), pg.Pt(12)), Qt::AlignLeft, QStringLiteral("%1 dB").arg(hi, 0, 'f', 0));
    pg.P().drawText(QRect(0, box.bottom() - pg.Pt(12), pg.Pt(28), pg.Pt(12)), Qt::AlignLeft,
                    QStringLiteral("%1 dB").arg(lo, 0, 'f', 0));
}

}  // namespace

bool WritePdfReport(const CheckResult& r, const QString& path, QString* error)
{
    QFile probe(path);
    if (!probe.open(QIODevice::WriteOnly)) {
        *error = QStringLiteral("cannot write %1: %2").arg(path, probe.errorString());
        return false;
    }
    probe.close();
    QPdfWriter writer(path);
    writer.setPageSize(QPageSize(QPageSize::A4));
    writer.setPageMargins(QMarginsF(15, 15, 15, 15), QPageLayout::Millimeter);
    writer.setResolution(200);
    writer.setTitle(QStringLiteral("TQ31900 module check"));
    writer.setCreator(QStringLiteral("tq-check"));
    QPainter painter;
    if (!painter.begin(&writer)) {
        *error = QStringLiteral("cannot write %1").arg(path);
        return false;
    }
    Pages pg(writer, painter);
    const bool pass = r.Passed();
    pg.Line(QStringLiteral("TQ31900 module check"), 18, true);
    pg.Line(VerdictLine(r), 14, true, pass ? QColor(0, 120, 0) : QColor(200, 0, 0));
    pg.Y() += pg.Pt(6);
    pg.Line(QStringLiteral("Identification: %1").arg(r.Identification.value_or(QStringLiteral("(none)")).trimmed()), 9);
    pg.Line(QStringLiteral("Serial: %1    Port: %2    Plan: %3").arg(r.Serial.isEmpty() ? QStringLiteral("-") : r.Serial, r.Port, r.Plan.Name), 9);
    pg.Line(QStringLiteral("Started %1 UTC, %2 s").arg(r.Start.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")))
                .arg(r.Start.msecsTo(r.End) / 1000.0, 0, 'f', 1), 9);
    pg.Y() += pg.Pt(10);
    Table(pg, r);
    if (r.Calibration) {
        pg.NewPage();
        CalibrationPage(pg, r);
    }
    if (r.Strip) {
        pg.NewPage();
        StripPage(pg, r);
    }
    if (!r.SpectrumOff.empty()) {
        pg.NewPage();
        SpectrumPage(pg, r);
    }
    painter.end();
    return true;
}
