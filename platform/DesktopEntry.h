// Shortcuts as freedesktop desktop entries: a small file with the shortcut's
// name, its description and the command line that starts its target. Every
// path on the command line is quoted and escaped by the Desktop Entry rules,
// so spaces, quotes, dollar signs, backslashes and percent signs in a folder
// name reach the program unchanged and are never read as shell syntax or
// field codes.
#pragma once

#include <QByteArray>
#include <QFileDevice>
#include <QString>
#include <QStringList>

namespace lumi::platform {

// One argument in double quotes with ", `, $ and \ escaped by a backslash.
QString QuoteExecArgument(const QString& argument);
// A value of type string with \, newline, tab and carriage return escaped,
// and a leading space written as \s.
QString EscapeDesktopString(const QString& value);
// The Exec value of a program and its arguments: each quoted, "%" doubled,
// then escaped as a string value.
QString DesktopExecValue(const QString& program, const QStringList& args = {});

struct TDesktopEntry {
    QString Name;
    QString Comment;
    QString Program; // the executable, or the opener for a document
    QStringList Args;
    QString Icon;           // an icon theme name, or empty
    QStringList Categories; // menu categories, e.g. Graphics and Viewer
    QStringList MimeTypes;  // the kinds of file the program opens
    bool TakesFile = false; // the file to open follows the arguments (%f)
};

// A shortcut to a program, or to a document opened with the desktop's opener.
// A program whose path holds "=" (which an Exec line's executable may not)
// is started through sh with its path as a separate argument; any further
// arguments, the opened file among them, reach the program unchanged.
TDesktopEntry ProgramEntry(const QString& name, const QString& comment, const QString& program);
TDesktopEntry DocumentEntry(const QString& name, const QString& comment, const QString& document);

QByteArray DesktopEntryText(const TDesktopEntry& entry);
// A menu folder's directory entry (Type=Directory) with its name and icon.
QByteArray DirectoryEntryText(const QString& name, const QString& comment, const QString& icon);
// A list value: each item escaped, ";" inside an item escaped, each followed by ";".
QString DesktopListValue(const QStringList& items);
// Writes the entry atomically (a link at path is replaced, not followed) with
// the given permissions; false on failure.
bool WriteDesktopEntry(const QString& path, const TDesktopEntry& entry,
                       QFileDevice::Permissions permissions = QFileDevice::ReadOwner |
                                                              QFileDevice::WriteOwner |
                                                              QFileDevice::ReadGroup |
                                                              QFileDevice::ReadOther);

// Writes any entry, directory or menu file atomically like WriteDesktopEntry.
bool WriteEntryFile(const QString& path, const QByteArray& text,
                    QFileDevice::Permissions permissions = QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                           QFileDevice::ReadGroup | QFileDevice::ReadOther);

} // namespace lumi::platform
