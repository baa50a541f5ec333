/*
 * Flattens a capture into the byte run and chunk table that ReplaySchedule plays, in one pass that
 * fixes the time origin on the way.
 */
#include "ReplayCapture.h"

#include "Capture.h"
#include "SettingsText.h"

#include <QFile>

#include <optional>

namespace tqsim {

bool LoadReplay(const std::string& path, ReplayData& data, std::string& error, std::string* warning)
{
    CaptureReader reader;
    if (!reader.Open(QFile::decodeName(path.c_str()))) {
        error = path + ": " + reader.Error().toStdString();
        return false;
    }
    data = ReplayData();
    std::optional<std::int64_t> reference;
    CaptureRecord r;
    while (reader.Next(r)) {
        if (r.Direction == CaptureDirection::Sent) {
            // Once a received chunk or an earlier configuration command has set the reference,
            // later commands leave it alone.
            if (!reference && DecodeConfigCommand(r.Bytes))
                reference = r.TimeUs;
            continue;
        }
        if (r.Bytes.isEmpty())
            continue;
        if (!reference)
            reference = r.TimeUs;
        data.bytes.insert(data.bytes.end(), reinterpret_cast<const std::uint8_t*>(r.Bytes.data()),
                          reinterpret_cast<const std::uint8_t*>(r.Bytes.data()) + r.Bytes.size());
        // The end is a running total: chunks of 10 and 5 bytes get ends 10 and 15. A time before
        // the reference becomes 0.
        data.chunks.push_back({std::max<std::int64_t>(0, r.TimeUs - *reference), data.bytes.size()});
    }
    if (warning && reader.Ending() != CaptureReader::End::Clean)
        *warning = path + ": " + reader.EndingText().toStdString() + " after " + std::to_string(reader.Offset())
                   + " bytes; played up to there";
    return true;
}

}  // namespace tqsim
