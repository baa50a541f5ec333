#pragma once
// A deliberately plain replay of a .dat body, to check ReplayFast against:
// one record read, counted, reported and drawn at a time, exactly as live
// intake draws them, up to the capacity. Slow, but easy to see it is right.

#include "DataFile.h"
#include "Plot.h"
#include "SampleRecord.h"

#include <QIODevice>
#include <QString>

#include <functional>

// Replays the records that follow the header on dev into the recording and
// onto the plot, drawing every sample and reporting every status text.
inline void ReplayReference(QIODevice& dev, TRecording& rec, TPlot& plot,
                            const std::function<void(const QString&)>& setStatus)
{
    TSampleRecord* buffer = rec.SampleBuffer();
    while (rec.PacketCount < SampleCapacity) {
        if (!ReadRecord(dev, buffer[rec.PacketCount]))
            break;
        ++rec.PacketCount;
        setStatus(QStringLiteral("Status: Loading... %1 packets").arg(rec.PacketCount));
        plot.PlotSample(buffer[rec.PacketCount - 1], rec.PacketCount);
        if (dev.atEnd())
            break;
    }
}
