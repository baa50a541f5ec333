#pragma once
// Saving the recording as a .log/.dat pair after asking the operator.

#include "SampleRecord.h"

#include <QString>

class Clock;
class Dialogs;
class TimeFormatter;
struct TFileDialog;

struct SaveContext {
    Dialogs& dialogs;
    TFileDialog& SaveDialog1;       // "ECG Log File|*.log", default extension log
    const TRecording& recording;
    TSampleRecord& FileHeader;
    QString& DataFileName;
    const Clock& clock;
    const TimeFormatter& formats;
};

// Asks "Do you want to save te actual Data?", lets the operator choose the
// log file's name, refuses names whose files exist (any entry: a file, a
// folder, a FIFO, a dangling link) or that are unusable (see
// UsableSaveNames), writes both files. Returns done: false when the operator
// answered anything but Yes (the caller then shows "Save"), true when the
// dialog was cancelled or both files were written (the caller hides it).
// Each file is written under a temporary name in its folder and moved to its
// name only when both are complete, never replacing an entry found there.
// I/O failures throw std::runtime_error with the failure's text and the
// chosen file's name; nothing new is then left under either name.
bool FileSave(SaveContext& ctx);

// "C:\\x\\rec1.log" -> "C:\\x\\rec1.dat": the name without its last four
// characters, followed by ".dat"; a name of fewer than four characters
// gives ".dat".
QString DataFileNameFor(const QString& logFileName);

// True when the pair can be written: two different files in the same
// folder, the data file with a name before ".dat". "run.dat" (the data file
// would be the log file), "out/sub/a.b" (it would be out/sub.dat) and
// "x.lg" (".dat") are not.
bool UsableSaveNames(const QString& logFileName, const QString& dataFileName);

// True when anything at all is under the name (found without opening it),
// or when it cannot be told.
bool EntryExists(const QString& name);
