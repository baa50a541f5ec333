#pragma once
// The window's fonts, given as the design gives them: a character height in
// pixels. The controls' design itself (names, captions, rectangles, fonts,
// shown at start) is the table in FormDesign.cpp, which builds each group.

#include <QFont>
#include <QString>

QFont DesignFont(const QString& family, int pixelHeight);
// The controls' font family.
QFont WindowFont(int pixelHeight);
