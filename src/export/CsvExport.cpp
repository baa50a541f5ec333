/*
 * Writes a job's samples as CSV: a header line, then one line per sample with its time, its index
 * within the job and a value per chosen channel. Values are raw steps, or physical ones when a
 * gain is given. WriteCsv pulls blocks of samples from job.samples, gathers the text in one buffer
 * and hands it to the device about a megabyte at a time, so the recording is never held whole.
 */
#include "ExportJob.h"

#include "Formats.h"
#include "SettingsText.h"

#include <QByteArray>

#include <charconv>
#include <cstdio>

namespace {

// RFC 4180: a field with a comma, a quote or a line break goes in quotes,
// its quotes doubled.
QByteArray CsvField(const QByteArray& text)
{
    if (!text.contains(',') && !text.contains('"') && !text.contains('\n') && !text.contains('\r'))
        return text;
    QByteArray q = text;
    q.replace("\"", "\"\"");
    return '"' + q + '"';
}

// Always "." as the decimal mark, whatever the locale: the comma separates
// the fields.
void AppendNumber(QByteArray& out, double v)
{
    char buf[48];
    const auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 6);
    // The buffer has room for some 40 digits before the point; a longer number makes to_chars
    // fail, and the field stays empty.
    int len = res.ec == std::errc() ? int(res.ptr - buf) : 0;
    // Trailing zeros (and a bare point) say nothing.
    while (len > 1 && buf[len - 1] == '0')
        --len;
    if (len > 0 && buf[len - 1] == '.')
        --len;
    // A tiny negative such as -0.0000001 was rounded to "-0.000000" and stripped to "-0": the sign
    // goes too.
    if (len == 2 && buf[0] == '-' && buf[1] == '0')
        len = 1, buf[0] = '0';
    out.append(buf, len);
}

// Takes 0 to 999, as b holds three digits: 205 gives 205 / 100 = 2, 205 / 10 % 10 = 0 and 205 % 10
// = 5, while 7 gives its last digit alone.
void AppendStep(QByteArray& out, int v)
{
    char b[3];
    int n = 0;
    if (v >= 100)
        b[n++] = char('0' + v / 100);
    if (v >= 10)
        b[n++] = char('0' + v / 10 % 10);
    b[n++] = char('0' + v % 10);
    out.append(b, n);
}

} // namespace

QString ExportChannelName(int channel)
{
    // The link's names, the respiration in capitals.
    const QString name = ChannelName(channel - 1);
    return channel == 8 ? name.toUpper() : name;
}

bool WriteCsv(const ExportJob& job, QIODevice& dev, QString* error)
{
    QByteArray out;
    out.reserve(1 << 20);
    out += "time,index";
    for (int ch : job.channels) {
        QByteArray name = ExportChannelName(ch + 1).toLatin1();
        if (job.gain)
            name += " (uV)";
        out += ',';
        out += CsvField(name);
    }
    out += '\n';

    // Local date and time per sample: the day moves on at each midnight.
    std::size_t nextMidnight = 0;
    // The indices must rise strictly: the loop below waits for one midnight at a time, so a second
    // one at the same index would never match and would hold back those after it.
    std::vector<int> midnights;
    for (const TimelineEvent& e : job.events)
        if (e.kind == TimelineEvent::Midnight)
            midnights.push_back(e.index);
    QDate day = job.startDate;
    char dateText[16] = {0};
    auto setDate = [&] {
        if (day.isValid())
            std::snprintf(dateText, sizeof dateText, "%04d-%02d-%02dT", day.year(), day.month(), day.day());
    };
    setDate();

    auto flush = [&]() {
        if (dev.write(out) != out.size()) {
            if (error)
                *error = dev.errorString();
            return false;
        }
        out.clear();
        return true;
    };
    // One line at a time in a local buffer: date, time, index, values.
    char line[256];
    auto two = [](char* p, int v) {
        p[0] = char('0' + v / 10);
        p[1] = char('0' + v % 10);
    };
    std::vector<TSampleRecord> block(4096);
    int inBlock = 0, blockAt = 0;
    for (int i = 0; i < job.count; ++i) {
        if (blockAt == inBlock) {
            inBlock = ReadSamples(*job.samples, block.data(), std::min(int(block.size()), job.count - i));
            blockAt = 0;
            if (inBlock == 0) {
                if (error)
                    *error = QStringLiteral("the recording ended before its %1 samples were read").arg(job.count);
                return false;
            }
        }
        // Done before the line is built, so that sample i itself already carries the new date.
        if (nextMidnight < midnights.size() && midnights[nextMidnight] == i) {
            ++nextMidnight;
            if (day.isValid()) {
                day = day.addDays(1);
                setDate();
            }
        }
        const TSampleRecord& s = block[std::size_t(blockAt++)];
        const int ms = MsOfDay(s.TimeOfDay);
        char* p = line;
        if (day.isValid())
            for (const char* d = dateText; *d; ++d)
                *p++ = *d;
        two(p, ms / 3600000), p[2] = ':', two(p + 3, ms / 60000 % 60), p[5] = ':', two(p + 6, ms / 1000 % 60);
        p[8] = '.', p[9] = char('0' + ms % 1000 / 100), two(p + 10, ms % 100), p[12] = ',';
        p += 13;
        char digits[12];
        int nd = 0;
        // The digits come last one first and are turned round below; nd == 0 makes index 0 still
        // give one "0".
        for (int v = i; nd == 0 || v > 0; v /= 10)
            digits[nd++] = char('0' + v % 10);
        while (nd > 0)
            *p++ = digits[--nd];
        out.append(line, p - line);
        for (int ch : job.channels) {
            out += ',';
            if (job.gain)
                AppendNumber(out, job.Physical(s.Channels[ch]));
            else
                AppendStep(out, s.Channels[ch]);
        }
        out += '\n';
        if (out.size() > (1 << 20) - 256 && !flush())
            return false;
    }
    // Writes what is left, which is the header line alone when the job has no samples.
    return flush();
}
