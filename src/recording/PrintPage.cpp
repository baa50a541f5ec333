#include "PrintPage.h"

#include <QFontMetrics>
#include <QPagedPaintDevice>
#include <QPainter>

#include <stdexcept>

QString ShownName(const QString& dataFileName)
{
    if (dataFileName.size() <= 65)
        return dataFileName;
    return QStringLiteral("...") + dataFileName.right(60);
}

QString PrintHeading(const QString& dataFileName, const QString& dateTimeText)
{
    return QStringLiteral("Corvan GmbH  /  ") + ShownName(dataFileName) + QStringLiteral("  /  ")
        + dateTimeText;
}

void PrintPlot(QPagedPaintDevice& printer, const QImage& plot, const QString& heading)
{
    printer.setPageOrientation(QPageLayout::Landscape);

    QPainter painter;
    if (!painter.begin(&printer))
        throw std::runtime_error("Printing failed: the print job could not be started");

    // Without lossless rendering the PDF engine stores images as JPEG, which
    // would change the pixels; no smoothing, so stretched pixels stay pixels.
    painter.setRenderHint(QPainter::LosslessImageRendering, true);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);

    // The printable area in device pixels; the painter's origin is its
    // top-left corner.
    const int pageWidth = printer.width();
    const int pageHeight = printer.height();
    painter.drawImage(QRect(0, 0, pageWidth, pageHeight), plot, plot.rect());

    // 8 points at the printer's own resolution; the cell is filled white,
    // then the text drawn black over it.
    QFont font = painter.font();
    font.setPointSize(8);
    painter.setFont(font);
    const QFontMetrics metrics = painter.fontMetrics();
    const QRect cell(pageWidth / 10, 20, metrics.horizontalAdvance(heading), metrics.height());
    painter.fillRect(cell, Qt::white);
    painter.setPen(Qt::black);
    painter.drawText(cell.left(), cell.top() + metrics.ascent(), heading);

    if (!painter.end())
        throw std::runtime_error("Printing failed: the print job could not be finished");
}
