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
// log file's name, refuses names whose files exist, writes both files.
// Returns done: false when the operator answered anything but Yes (the
// caller then shows "Save"), true when the dialog was cancelled or both
// files were written (the caller hides it). I/O failures while writing throw
// std::runtime_error with the failure's text and the file's name; whatever
// was created so far stays on disk.
bool FileSave(SaveContext& ctx);

// "C:\\x\\rec1.log" -> "C:\\x\\rec1.dat": the name without its last four
// characters, followed by ".dat"; a name of fewer than four characters
// gives ".dat".
QString DataFileNameFor(const QString& logFileName);
