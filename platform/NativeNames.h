// The one mapping between the bytes of a path, as the kernel keeps them, and
// the program's strings. A Linux name is any string of bytes but "/" and NUL;
// it need not be UTF-8. Valid UTF-8 decodes to its characters (a leading
// byte-order mark stays U+FEFF); every byte that does not start a valid
// sequence becomes the lone low surrogate U+DC00 + byte (U+DC80..U+DCFF),
// which no valid UTF-8 produces. Encoding turns those back into their bytes,
// so NativeName(PathFromNative(b)) == b for every byte string and
// PathFromNative(NativeName(s)) == s for every string PathFromNative makes.
//
// A string from elsewhere (typed, pasted, read from a setting) is encoded by
// the same rule: U+DC80..U+DCFF give their byte, any other lone surrogate
// gives the bytes of U+FFFD, everything else its UTF-8. Such a string
// therefore reaches the file it names whenever it was made by this mapping.
//
// The escapes are not text: wherever a name is shown, ShownName puts a
// visible U+FFFD in place of each, while the item keeps its exact string.
// Every file access by a string path, Qt's included, must go through the
// bytes of NativeName: Qt's own QFile::encodeName loses the escapes.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

namespace lumi::platform {

// The bytes of path, for the system's calls.
QByteArray NativeName(const QString& path);
// The program's string for the bytes of a path or name.
QString PathFromNative(QByteArrayView bytes);
// Whether path holds a character that stands for an undecodable byte.
bool HasRawBytes(const QString& path);
// The text to show for a name or path, and for any message holding one:
// U+FFFD in place of each undecodable byte. Of the same length as name.
QString ShownName(const QString& name);
// The name an edit of ShownName(exact) stands for: the parts that the edit
// left as they were shown keep their exact characters, so "caf\xe9.jpg" shown
// "caf?.jpg" and edited to "caf?-2.jpg" becomes "caf\xe9-2.jpg". An unedited
// text gives exact; a U+FFFD that the edit brought in stays a U+FFFD.
QString UnshownName(const QString& exact, const QString& edited);

// The program's arguments from the bytes the system handed over, without
// the program's own name.
QList<QString> ProgramArguments(int argc, const char* const* argv);

} // namespace lumi::platform
