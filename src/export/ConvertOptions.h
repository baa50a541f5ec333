#pragma once
// What tq-convert is asked to do (tools/convert reads it from the command
// line).

#include <QDate>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <vector>

enum class OutputFormat { Edf, Csv };

struct ConvertOptions {
    QString input;             // REC.dat or a tq-link capture
    QString output;            // -o; by default the input without .dat or .tqcap, with .edf
    OutputFormat format = OutputFormat::Edf;
    QString log;               // --log (a .dat's only); empty: found beside the input
    int rate = 0;              // --rate; 0: from a .dat's times or a capture's configuration
    std::vector<int> channels; // --channels, 0-based, in the order given; empty: the recorded ones
    std::optional<double> gain;   // --gain, microvolts per step
    std::optional<double> offset; // --offset, the step of 0 microvolts
    QString patient;
    QString recording;
    std::optional<QDate> date;   // --date: the first sample's day, over the log's or the capture's
    bool force = false;          // --force: replace existing regular files
    bool single = false;         // --single: one EDF+ file, gaps annotated only
};

// "I,II,aVF" or "all" to a mask; case-insensitive, "VR"/"VL"/"VF" and "Resp"
// accepted too. Nullopt for an unknown name or an empty list.
std::optional<std::uint8_t> ParseChannels(const QString& text, QString* bad = nullptr);
