/*
 * Builds the log's head and its sample lines as byte arrays, then hands each to the device in a
 * single write. Building is separate from writing, so a caller can append many lines to one buffer
 * before output.
 */
#include "LogFile.h"

#include <array>
#include <stdexcept>

const char LogColumnHeader[] = "TIME    \tI\tII\tIII\tVR\tVL\tVF\tC1\tRESP";
static_assert(sizeof(LogColumnHeader) - 1 == 34);

namespace {

constexpr char CrLf[] = "\r\n";

// "0\t" .. "255\t": the channel fields, precomputed.
struct ByteFields {
    // Fields shorter than four characters are padded with NULs, so size must bound each copy: 7 is
    // "7\t" with size 2, 255 is "255\t" with size 4.
    std::array<std::array<char, 4>, 256> text{};
    std::array<quint8, 256> size{};
    constexpr ByteFields()
    {
        for (int v = 0; v < 256; ++v) {
            int n = 0;
            if (v >= 100)
                text[v][n++] = char('0' + v / 100);
            // The test is on the whole value, not the digit, so the inner zero of 105 is kept.
            if (v >= 10)
                text[v][n++] = char('0' + v / 10 % 10);
            text[v][n++] = char('0' + v % 10);
            text[v][n++] = '\t';
            size[v] = quint8(n);
        }
    }
};
constexpr ByteFields Fields;

void WriteAll(QIODevice& dev, const QByteArray& bytes)
{
    // A partial write counts as a failure too; bytes the device already took are not withdrawn.
    if (dev.write(bytes) != bytes.size()) {
        const QString why = dev.errorString();
        throw std::runtime_error(why.isEmpty() ? std::string("Write error") : why.toStdString());
    }
}

} // namespace

QByteArray LogText(const QString& text)
{
    return text.toLatin1();
}

QByteArray LogHead(const QString& logFileName, const QString& createdText)
{
    QByteArray head;
    head += "CORVAN ECG Data : ";
    head += LogText(logFileName);
    head += CrLf;
    head += "File created: ";
    head += LogText(createdText);
    head += CrLf;
    head += CrLf;
    head += LogColumnHeader;
    head += CrLf;
    head += CrLf;
    return head;
}

void WriteLogHead(QIODevice& dev, const QString& logFileName, const QString& createdText)
{
    WriteAll(dev, LogHead(logFileName, createdText));
}

void AppendSampleLine(QByteArray& out, const TSampleRecord& r, QByteArrayView timeText)
{
    // Longest line: time text, TAB, 8 x "255\t", CR LF.
    const qsizetype start = out.size();
    // Growing may move the buffer, so timeText must not point into out.
    out.resize(start + timeText.size() + 1 + 8 * 4 + 2);
    char* p = out.data() + start;
    std::copy(timeText.begin(), timeText.end(), p);
    p += timeText.size();
    *p++ = '\t';
    for (const std::uint8_t v : r.Channels) {
        const auto& f = Fields.text[v];
        p = std::copy(f.begin(), f.begin() + Fields.size[v], p);
    }
    *p++ = '\r';
    *p++ = '\n';
    // Cuts the unused tail: with an 8-character time, 43 bytes are reserved, but eight zero
    // channels need only 27.
    out.resize(p - out.constData());
}

QByteArray SampleLine(const TSampleRecord& r, const QString& timeText)
{
    QByteArray line;
    AppendSampleLine(line, r, LogText(timeText));
    return line;
}

void WriteSampleLine(QIODevice& dev, const TSampleRecord& r, const QString& timeText)
{
    WriteAll(dev, SampleLine(r, timeText));
}
