#pragma once
// The module's settings as a line of text, for command lines:
//   rate=300,amp=2,filter=50,mode=monitoring,emg=off,channels=I+II+III
// Every field is optional; a field left out keeps the setup panel's design
// value (100 / sec, Stage 2, 50 Hz, Monitoring, EMG off, I+II+III), except
// that mode=simulation without a channels field takes all eight channels, as
// choosing "Simulation" in the setup panel ticks them all.

#include "Commands.h"

#include <QString>
#include <QStringView>

struct SettingsTextResult {
    ModuleSettings Settings;
    QString Error;  // empty when the text was good; else names the field and its allowed values
};

SettingsTextResult ParseSettingsText(QStringView text);

// The text form of settings, every field written; ParseSettingsText reads it back.
QString SettingsToText(const ModuleSettings& s);

// Data packets per second for a transmission index 0..3 (50, 100, 150, 300); 0 for others.
int PacketsPerSecond(int transIndex);

// Channel names joined by '+' in channel order ("I+II+III"), "none" for 0.
QString ChannelNames(ChannelMask mask);
// The name of channel k (0 = I ... 7 = Resp).
QString ChannelName(int k);
