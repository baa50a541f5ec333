#pragma once
// Helpers shared by the recording tests: files, records, a device that
// refuses writes, and plots set up with the two layout profiles.

#include "DataFile.h"
#include "Plot.h"
#include "SampleRecord.h"

#include <QByteArray>
#include <QFile>
#include <QIODevice>
#include <QString>
#include <QTime>

#include <initializer_list>
#include <random>

// A device that takes the first `accept` bytes written and then refuses.
class RefusingDevice final : public QIODevice {
public:
    explicit RefusingDevice(qint64 accept = 0) : accept_(accept) { open(QIODevice::WriteOnly); }
    QByteArray written;

protected:
    qint64 readData(char*, qint64) override { return -1; }
    qint64 writeData(const char* data, qint64 len) override
    {
        const qint64 n = std::min(len, accept_ - qint64(written.size()));
        if (n <= 0) {
            setErrorString(QStringLiteral("No space left on test device"));
            return -1;
        }
        written.append(data, n);
        return n;
    }

private:
    qint64 accept_;
};

inline QByteArray ReadAll(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray();
    return f.readAll();
}

inline bool WriteBytes(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

inline TSampleRecord Record(QTime t, std::initializer_list<int> channels)
{
    TSampleRecord r;
    r.TimeOfDay = TimeOfDayFrom(t);
    int k = 0;
    for (int v : channels)
        r.Channels[k++] = std::uint8_t(v);
    return r;
}

inline QByteArray RecordBytes(const TSampleRecord& r)
{
    char b[16];
    EncodeRecord(r, b);
    return QByteArray(b, 16);
}

// n records with random channel bytes and times 3.3 ms apart from 11:59:59.
inline void FillRandom(TRecording& rec, int n, unsigned seed)
{
    std::mt19937 gen(seed);
    std::uniform_int_distribution<int> byte(0, 255);
    rec.PacketCount = n;
    for (int i = 0; i < n; ++i) {
        TSampleRecord& r = rec.SampleBuffer()[i];
        r.TimeOfDay = TimeOfDayFromMs(43199000 + i * 10 / 3);
        for (auto& c : r.Channels)
            c = std::uint8_t(byte(gen));
    }
}

// A data file body: the header (byte 8 = 5 unless told) and the records.
inline QByteArray DataFileBytes(const TRecording& rec, int n, std::uint8_t mark = FileTypeMark)
{
    TSampleRecord header;
    header.Channels[0] = mark;
    QByteArray bytes = RecordBytes(header);
    for (int i = 0; i < n; ++i)
        bytes += RecordBytes(rec.SampleBuffer()[i]);
    return bytes;
}

enum class Profile { Wide, Compact };

// A plot as the window sets it up for a profile, all eight channels shown,
// the empty frame drawn.
inline void SetUpPlot(TPlot& plot, Profile p)
{
    const bool wide = p == Profile::Wide;
    const int w = wide ? 1000 : 780;
    const int h = wide ? 675 : 520;
    plot.PlotRect = {0, 0, w, h};
    plot.LeftMargin = wide ? 30 : 25;
    plot.BandGap = wide ? 20 : 0;
    plot.PlotRight = wide ? 970 : 755;
    plot.TimeLabelShift = wide ? 25 : 22;
    plot.LabelFontSize = wide ? 11 : 9;
    plot.TimeFontSize = wide ? 9 : 5;
    plot.FormatTime = [](double t) {
        return QTime::fromMSecsSinceStartOfDay(int(t * 86400000.0) / 1000 * 1000)
            .toString(QStringLiteral("HH:mm:ss"));
    };
    plot.CreateBitmap(w, h);
    plot.LayoutBands(0xFF);
    plot.DrawBasic();
}
