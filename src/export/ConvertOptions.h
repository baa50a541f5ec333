#pragma once
// The command line of tq-convert.

#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

enum class OutputFormat { Edf, Csv };

struct ConvertOptions {
    QString input;             // REC.dat
    QString output;            // -o; default: the input with .edf for .dat
    OutputFormat format = OutputFormat::Edf;
    QString log;               // --log; empty: found beside the input
    int rate = 0;              // --rate; 0: from the samples' times
    std::uint8_t channels = 0; // --channels as a mask (bit k = channel k+1); 0: the recorded ones
    std::optional<double> gain;   // --gain, microvolts per step
    std::optional<double> offset; // --offset, the step of 0 microvolts
    QString patient;
    QString recording;
};

struct ParsedCommandLine {
    enum Kind { Run, Help, Error } kind = Error;
    ConvertOptions options;
    QString error;  // one line, for Error
};

// args without the program name.
ParsedCommandLine ParseCommandLine(const QStringList& args);

QString HelpText();

// "I,II,aVF" or "all" to a mask; case-insensitive, "VR"/"VL"/"VF" and "Resp"
// accepted too. Nullopt for an unknown name or an empty list.
std::optional<std::uint8_t> ParseChannels(const QString& text, QString* bad = nullptr);
