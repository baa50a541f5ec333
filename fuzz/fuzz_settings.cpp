// The settings text of the command lines on arbitrary text, and the
// configuration command on arbitrary 12 bytes:
// - good text gives settings within their ranges, written back by
//   SettingsToText to a text that reads back to the same settings;
// - the command built from good settings decodes to them again;
// - a command that decodes is built again byte for byte from what it gave.
//
// Input: byte 0 picks: even = the rest as settings text (UTF-8), odd = the
// rest as a configuration command.

#include "Commands.h"
#include "FuzzCheck.h"
#include "SettingsText.h"

#include <QByteArray>
#include <QString>

namespace {

bool Same(const ModuleSettings& a, const ModuleSettings& b)
{
    return a.TransIndex == b.TransIndex && a.AmpIndex == b.AmpIndex && a.FilterIndex == b.FilterIndex
           && a.ModeIndex == b.ModeIndex && a.Emg == b.Emg && a.Channels == b.Channels;
}

void CheckSettings(const ModuleSettings& s)
{
    FUZZ_CHECK(s.TransIndex <= 3 && s.AmpIndex <= 3 && s.FilterIndex <= 2 && s.ModeIndex <= 1,
               "settings out of range: %d %d %d %d", s.TransIndex, s.AmpIndex, s.FilterIndex, s.ModeIndex);
    const QString text = SettingsToText(s);
    const SettingsTextResult back = ParseSettingsText(text);
    FUZZ_CHECK(back.Error.isEmpty(), "the written text \"%s\" does not read back: %s", qPrintable(text),
               qPrintable(back.Error));
    FUZZ_CHECK(Same(back.Settings, s), "\"%s\" reads back to other settings", qPrintable(text));
    const QByteArray command = BuildConfigCommand(s);
    FUZZ_CHECK(command.size() == 12, "a command of %d bytes", int(command.size()));
    const auto decoded = DecodeConfigCommand(command);
    FUZZ_CHECK(decoded && Same(*decoded, s), "the built command does not decode to its settings");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const QByteArray rest(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
    if (data[0] % 2 == 0) {
        const SettingsTextResult r = ParseSettingsText(QString::fromUtf8(rest));
        if (r.Error.isEmpty())
            CheckSettings(r.Settings);
        return 0;
    }
    const auto decoded = DecodeConfigCommand(rest);
    FUZZ_CHECK(!decoded || rest.size() == 12, "decoded a command of %d bytes", int(rest.size()));
    if (decoded) {
        FUZZ_CHECK(BuildConfigCommand(*decoded) == rest, "the decoded command is not built again byte for byte");
        CheckSettings(*decoded);
    }
    return 0;
}
