/*
 * Turns a capture of the module's link into a recording that the export writers can read. One
 * forward reader decodes the packets, and every pass over the samples goes through it, so all
 * passes stop at the same places. Scan makes the first pass, keeping the count, rate, channels,
 * midnights and start but no samples. The time conversions and later passes build on those values,
 * so Scan must have succeeded first. Later passes open the capture again and are limited to the
 * counted samples.
 */
#include "CaptureRecording.h"

#include "FileName.h"
#include "LinkAnalyzer.h"
#include "ModuleFacts.h"
#include "PacketDecoders.h"

#include <QDateTime>
#include <QFile>

#include <array>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>
#include <deque>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Local date and time of day of moments in increasing order: the zone is
// asked once per second of stamps, not per sample.
class LocalTimes {
public:
    // Splits the moment into a whole second, looked up in the local zone when it differs from the
    // previous call's, and the microseconds within it, added without a lookup.
    void At(qint64 unixUs, QDate& date, qint64& usOfDay)
    {
        // Rounds down before 1970 too, so the rest added below stays within 0 to 999999: -1 us
        // gives second -1 and a rest of 999999, where plain division would give second 0 and a
        // rest of -1.
        const qint64 sec = unixUs >= 0 ? unixUs / 1000000 : -((-unixUs + 999999) / 1000000);
        if (sec != sec_) {
            const QDateTime t = QDateTime::fromSecsSinceEpoch(sec, Qt::LocalTime);
            sec_ = sec;
            date_ = t.date();
            baseUs_ = qint64(t.time().msecsSinceStartOfDay()) * 1000;
        }
        date = date_;
        usOfDay = baseUs_ + (unixUs - sec * 1000000);
    }

private:
    // No real stamp falls in this second, so the first call fills the cache.
    qint64 sec_ = LLONG_MIN;
    QDate date_;
    qint64 baseUs_ = 0;
};

} // namespace

bool LooksLikeCapture(const QString& path)
{
    // Without blocking on a FIFO: only a regular file can be a capture.
    const int fd = ::open(FileNameBytes(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st;
    char head[sizeof Capture::Magic];
    // The order matters: nothing is read before the file is known to be regular, and the bytes are
    // compared only when all of them were read. A file shorter than the magic is no capture.
    const bool is = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::read(fd, head, sizeof head) == ssize_t(sizeof head)
                    && std::memcmp(head, Capture::Magic, sizeof head) == 0;
    ::close(fd);
    return is;
}

// Reads the data packets' samples of a capture in order, with the
// configuration in force for them. It stops where a later configuration
// command changes the rate or the channels, as the samples after it belong
// to another recording.
class CaptureSampleReader final : public SampleSource {
public:
    struct Sample {
        qint64 stampUs;  // the capture's stamp of the chunk that completed it
        std::array<std::uint8_t, 8> channels;
    };

    // limit: samples to hand on at most (-1: all).
    explicit CaptureSampleReader(const QString& path, int limit = -1) : limit_(limit)
    {
        opened_ = reader_.Open(path);
        // Runs while Next feeds the analyzer. The callback holds this object's address, so a
        // reader must stay where it was built.
        analyzer_.OnPacket = [this](PacketKind kind, QByteArrayView packet, qint64 timeUs) {
            if (kind != PacketKind::Data)
                return;
            // The channels come from the configuration, so a packet before the first one cannot be
            // decoded and is only counted.
            if (!config_) {
                ++unconfigured_;
                return;
            }
            ready_.push_back({timeUs, DecodeDataPacket(packet, config_->Channels)});
        };
    }

    bool Opened(QString* error) const
    {
        if (!opened_ && error)
            *error = reader_.Error();
        return opened_;
    }
    const CaptureReader& Reader() const { return reader_; }
    const std::optional<ModuleSettings>& Config() const { return config_; }
    qint64 ConfiguredUs() const { return configuredUs_; }
    // The stamp at which a configuration with another rate or other channels
    // ended the samples, if one did.
    std::optional<qint64> ChangedAtUs() const { return changedAtUs_; }
    qint64 Unconfigured() const { return unconfigured_; }
    qint64 StartUnixUs() const { return reader_.StartUnixUs(); }

    // Hands on the queued samples first and reads further records only when none is left, so all
    // samples completed before a changing configuration are delivered before it is seen. False
    // means the end, a change or the limit.
    bool Next(Sample& s)
    {
        while (ready_.empty()) {
            if (!opened_ || changedAtUs_ || (limit_ >= 0 && delivered_ >= limit_))
                return false;
            CaptureRecord r;
            if (!reader_.Next(r))
                return false;
            if (r.Direction == CaptureDirection::Sent) {
                if (const auto s = DecodeConfigCommand(r.Bytes)) {
                    // Until the first sample is delivered, a later configuration replaces an
                    // earlier one. After that config_ stays as it is, and only another rate or
                    // channel set ends the reading; a new amplification, for instance, does not. A
                    // delivered sample implies that config_ is set, so the comparison below may
                    // dereference it.
                    if (delivered_ == 0 && ready_.empty()) {
                        config_ = *s;
                        configuredUs_ = r.TimeUs;
                    } else if (s->TransIndex != config_->TransIndex || s->Channels != config_->Channels) {
                        changedAtUs_ = r.TimeUs;
                        return false;
                    }
                }
                analyzer_.Sent(r.Bytes, r.TimeUs);
            } else {
                analyzer_.Received(r.Bytes, r.TimeUs);
            }
        }
        // One chunk can complete several samples, so the limit can fall inside the queue: with a
        // limit of 5 and two chunks of 3 samples, the sixth stays behind here.
        if (limit_ >= 0 && delivered_ >= limit_)
            return false;
        s = ready_.front();
        ready_.pop_front();
        ++delivered_;
        return true;
    }

    // For the writers: the samples, their times of day the local time.
    int Read(TSampleRecord* out, int max) override
    {
        // Fewer than max samples, or 0, come back only when Next has no more to give.
        int n = 0;
        Sample s;
        while (n < max && Next(s)) {
            QDate date;
            qint64 usOfDay;
            local_.At(reader_.StartUnixUs() + s.stampUs, date, usOfDay);
            out[n].TimeOfDay = TimeOfDayFromMs(int(usOfDay / 1000));
            std::copy(s.channels.begin(), s.channels.end(), out[n].Channels);
            ++n;
        }
        return n;
    }

    void LocalAt(qint64 stampUs, QDate& date, qint64& usOfDay) { local_.At(reader_.StartUnixUs() + stampUs, date, usOfDay); }

private:
    CaptureReader reader_;
    LinkAnalyzer analyzer_;
    bool opened_ = false;
    int limit_;
    int delivered_ = 0;
    std::deque<Sample> ready_;  // the samples of the chunk being read
    std::optional<ModuleSettings> config_;
    qint64 configuredUs_ = 0;
    std::optional<qint64> changedAtUs_;
    qint64 unconfigured_ = 0;
    LocalTimes local_;
};

// Notes and times may be empty, but error is written without a check and must point to a string.
// The count, rate, channels and start are stored only at the end, so they hold for this capture
// only after true.
bool CaptureRecording::Scan(const QString& path, QString* error, QStringList* notes,
                            const std::function<ElapsedSink(int rate)>& times)
{
    path_ = path;
    CaptureSampleReader reader(path);
    QString why;
    if (!reader.Opened(&why)) {
        *error = QStringLiteral("%1: %2").arg(path, why);
        return false;
    }
    // The files are dated from the capture's clock: EDF+ dates run from
    // 1985 to 2084.
    const qint64 first = QDateTime(QDate(1985, 1, 1), QTime(0, 0), Qt::UTC).toMSecsSinceEpoch() * 1000;
    // The start of 2084, not its end: a capture beginning at the limit still has a year to run
    // before the dates give out.
    const qint64 last = QDateTime(QDate(2084, 1, 1), QTime(0, 0), Qt::UTC).toMSecsSinceEpoch() * 1000;
    if (reader.StartUnixUs() < first || reader.StartUnixUs() > last) {
        *error = QStringLiteral("%1: the capture's start (%2 us after 1970) is no date from 1985 to 2083; "
                                "its header is damaged").arg(path).arg(reader.StartUnixUs());
        return false;
    }
    CaptureSampleReader::Sample s;
    qint64 count = 0;
    QDate day;
    ElapsedSink sink;
    while (reader.Next(s)) {
        QDate date;
        qint64 usOfDay;
        reader.LocalAt(s.stampUs, date, usOfDay);
        // The rate is sure only once a sample has arrived, as an earlier configuration may still
        // be replaced; the sink is therefore made here.
        if (count == 0) {
            firstStampUs_ = s.stampUs;
            firstDate_ = date;
            firstUs_ = usOfDay;
            if (times)
                sink = times(RateOfCode(reader.Config()->TransIndex & 3));
        } else if (date != day && count < INT_MAX) {
            // The index of the first sample of a new local day: if sample 299 is the last before
            // midnight, 300 is stored.
            midnights_.push_back(int(count));
        }
        if (sink)
            sink(s.stampUs - firstStampUs_);
        day = date;
        lastUs_ = s.stampUs - firstStampUs_;
        ++count;
    }
    if (reader.Reader().Ending() != CaptureReader::End::Clean && notes)
        *notes << QStringLiteral("%1: the capture ends early (%2); the samples before that are converted")
                      .arg(path, reader.Reader().EndingText());
    if (reader.Unconfigured() && notes)
        *notes << QStringLiteral("%1: %2 data packet(s) before the first configuration command are left out "
                                 "(their channels are unknown)").arg(path).arg(reader.Unconfigured());
    if (const auto at = reader.ChangedAtUs(); at && notes)
        *notes << QStringLiteral("%1: a configuration command %2 s into the capture changes the rate or the channels; "
                                 "the samples after it are left out").arg(path).arg(double(*at) / 1e6, 0, 'f', 3);
    // Tested before the count, since without a configuration the count is 0 as well and the
    // message would give the wrong reason.
    if (!reader.Config()) {
        *error = QStringLiteral("%1 holds no configuration command (tq-link --config), so its rate and channels "
                                "are unknown; nothing to convert").arg(path);
        return false;
    }
    if (count == 0) {
        *error = QStringLiteral("%1 holds no data packet after its configuration command; nothing to convert").arg(path);
        return false;
    }
    if (count > INT_MAX) {
        *error = QStringLiteral("%1 holds %2 samples, more than the %3 this program converts at once")
                     .arg(path).arg(count).arg(INT_MAX);
        return false;
    }
    count_ = int(count);
    startUnixUs_ = reader.StartUnixUs();
    rate_ = RateOfCode(reader.Config()->TransIndex & 3);
    channels_ = reader.Config()->Channels;
    // Counted from the first sample, like all elapsed times here: a command 0.5 s before it gives
    // -500000.
    configuredUs_ = reader.ConfiguredUs() - firstStampUs_;
    return true;
}

// Keeps no cache, so moments may be asked in any order. The milliseconds are rounded down, as Qt
// takes no finer time, and the remaining 0 to 999 us are added back.
void CaptureRecording::LocalAt(double elapsedUs, QDate& date, qint64& usOfDay) const
{
    const qint64 unixUs = startUnixUs_ + firstStampUs_ + std::llround(elapsedUs);
    const qint64 ms = unixUs >= 0 ? unixUs / 1000 : -((-unixUs + 999) / 1000);
    const QDateTime t = QDateTime::fromMSecsSinceEpoch(ms, Qt::LocalTime);
    date = t.date();
    usOfDay = qint64(t.time().msecsSinceStartOfDay()) * 1000 + (unixUs - ms * 1000);
}

// In seconds east of UTC, for that moment: it can differ within one recording when summer time
// begins or ends.
int CaptureRecording::UtcOffsetAt(double elapsedUs) const
{
    const qint64 unixUs = startUnixUs_ + firstStampUs_ + std::llround(elapsedUs);
    return QDateTime::fromMSecsSinceEpoch(unixUs / 1000, Qt::LocalTime).offsetFromUtc();
}

ElapsedSource CaptureRecording::Elapsed() const
{
    // Each call reads the capture again from its start and gives the same times as Scan's sink
    // got. The function uses this recording's members, so the recording must outlive it and stay
    // in place.
    return [this](const ElapsedSink& sink) {
        CaptureSampleReader reader(path_, count_);
        CaptureSampleReader::Sample s;
        while (reader.Next(s))
            sink(s.stampUs - firstStampUs_);
    };
}

std::unique_ptr<SampleSource> CaptureRecording::Samples() const
{
    // Each source has its own reader and position, so several can be read side by side. A capture
    // that can no longer be opened yields no samples.
    return std::make_unique<CaptureSampleReader>(path_, count_);
}
