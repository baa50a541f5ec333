#pragma once
// A file name is bytes. Qt's QString for a name decodes it as UTF-8, which
// turns a byte that is no part of valid UTF-8 (0xFF, a Latin-1 "ä") into
// U+FFFD and loses it. These two keep every byte: each such byte becomes the
// lone code unit U+DC80 + (byte - 0x80) (as Python's "surrogateescape"), and
// FileNameBytes() turns it back. A name that is valid UTF-8 gives the same
// QString as QFile::decodeName().
//
// Take names from the command line with FileNameFromBytes(), and hand them
// to the system with FileNameBytes() (open(), stat()), never through
// QFile::encodeName() or QFile(name). Shown in a message, such a byte
// appears as a replacement character.

#include <QByteArray>
#include <QString>

QString FileNameFromBytes(const QByteArray& bytes);
QByteArray FileNameBytes(const QString& name);
