#pragma once
// Printing the plot on one landscape page under a heading.

#include <QImage>
#include <QString>

class QPagedPaintDevice;

// DataFileName whole if at most 65 characters, else "..." + its last 60.
QString ShownName(const QString& dataFileName);
// "Corvan GmbH  /  " + shown name + "  /  " + date and time.
QString PrintHeading(const QString& dataFileName, const QString& dateTimeText);

// Forces landscape, stretches the image over the page rectangle (a
// printer's printable area) with its pixels unchanged, writes the heading
// opaque in black 8 pt at (page width div 10, 20). One page. A printer or a
// PDF writer alike. Throws std::runtime_error on failure.
void PrintPlot(QPagedPaintDevice& printer, const QImage& plot, const QString& heading);
