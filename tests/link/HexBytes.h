/*
 * Turns readable hex text into bytes and back, so test tables can state packets compactly and a
 * failed comparison can print them. Hex expands blank-separated tokens, and HexText writes its
 * runs in the same notation, so Hex can read its output. AsStd and AsQt copy nothing: the bytes
 * must outlive the view they return.
 */
#pragma once
// Byte strings written as hex for test tables: "F9 00 48"; "41*1023" is the
// byte 0x41 repeated 1023 times.

#include <QByteArray>
#include <QByteArrayView>
#include <QtGlobal>
#include <QString>
#include <QStringList>

#include <string>
#include <string_view>

inline QByteArray Hex(QStringView text)
{
    QByteArray out;
    for (const QStringView token : text.split(u' ', Qt::SkipEmptyParts)) {
        const qsizetype star = token.indexOf(u'*');
        bool ok = false;
        const auto value = static_cast<char>(token.left(star < 0 ? token.size() : star).toUInt(&ok, 16));
        if (!ok)
            qFatal("bad hex token in a test table: %s", qPrintable(token.toString()));
        const qsizetype count = star < 0 ? 1 : token.mid(star + 1).toLongLong();
        out.append(count, value);
    }
    return out;
}
inline QByteArray Hex(const char* text) { return Hex(QString::fromLatin1(text)); }

// Inverse of Hex; runs of four or more equal bytes are written as "XX*n".
inline QString HexText(QByteArrayView bytes)
{
    QStringList parts;
    for (qsizetype i = 0; i < bytes.size();) {
        qsizetype j = i;
        while (j < bytes.size() && bytes[j] == bytes[i])
            ++j;
        // The cast to unsigned char matters for bytes from 0x80 up, which may be negative as plain
        // char and would not give two digits.
        const QString byte = QStringLiteral("%1").arg(static_cast<unsigned char>(bytes[i]), 2, 16, QLatin1Char('0')).toUpper();
        // Three zero bytes become "00 00 00", four become "00*4".
        if (j - i >= 4) {
            parts << byte + u'*' + QString::number(j - i);
        } else {
            for (qsizetype k = i; k < j; ++k)
                parts << byte;
        }
        i = j;
    }
    return parts.join(u' ');
}

inline std::string_view AsStd(QByteArrayView v) { return std::string_view(v.data(), static_cast<size_t>(v.size())); }
inline QByteArrayView AsQt(std::string_view v) { return QByteArrayView(v.data(), static_cast<qsizetype>(v.size())); }
