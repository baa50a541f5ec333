#pragma once
// Loading a .dat file into the recording and replaying it onto the plot.

#include "SampleRecord.h"

#include <QFile>
#include <QIODevice>
#include <QString>

#include <functional>

class Dialogs;
class TPlot;
struct TFileDialog;

enum class LoadResult { Cancelled, Rejected, Loaded };

struct LoadContext {
    Dialogs& dialogs;
    TFileDialog& OpenDialog1;  // "ECG Data Files|*.dat"
    TRecording& recording;
    TSampleRecord& FileHeader;
    QString& DataFileName;
    TPlot& plot;
    // Writes status bar panel 5.
    std::function<void(const QString&)> SetStatus;
};

// The whole load: dialog, open for reading (a file that is not a regular
// file or cannot be opened throws std::runtime_error and changes nothing), header test ("Invalid File Type" box), replay,
// "Status: Idle". The caller shows "Print" when PacketCount > 0 afterwards.
LoadResult LoadDataFile(LoadContext& ctx);

// Replays the records that follow the header on dev into the recording and
// onto the plot, up to the capacity, with the end state of drawing each
// sample as live intake does (pixels, PacketCount, CursorX, LastX, LastY,
// the last status text "Status: Loading... N packets", the buffer); but it
// reads the body in one go, draws only the samples of the last sweep and
// reports only the final status text. Relies on DrawBasic erasing the whole
// bitmap (PlotRect covers it), as it does with the window's profiles.
void ReplayFast(QIODevice& dev, TRecording& rec, TPlot& plot,
                const std::function<void(const QString&)>& setStatus);
