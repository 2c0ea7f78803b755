#include "platform/DesktopEntry.h"

#include "platform/FileSystem.h"

namespace lumi::platform {

QString QuoteExecArgument(const QString& argument) {
    QString out;
    out.reserve(argument.size() + 2);
    out += QLatin1Char('"');
    for (QChar c : argument) {
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
            out += QLatin1Char('\\');
        out += c;
    }
    out += QLatin1Char('"');
    return out;
}

QString EscapeDesktopString(const QString& value) {
    QString out;
    out.reserve(value.size());
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value[i];
        if (c == QLatin1Char('\\'))
            out += QLatin1String("\\\\");
        else if (c == QLatin1Char('\n'))
            out += QLatin1String("\\n");
        else if (c == QLatin1Char('\t'))
            out += QLatin1String("\\t");
        else if (c == QLatin1Char('\r'))
            out += QLatin1String("\\r");
        else if (c == QLatin1Char(' ') && i == 0)
            out += QLatin1String("\\s");
        else
            out += c;
    }
    return out;
}

QString DesktopExecValue(const QString& program, const QStringList& args) {
    QStringList parts{QuoteExecArgument(program)};
    for (const QString& a : args)
        parts << QuoteExecArgument(a);
    // Field codes are expanded after unquoting, so a literal "%" is doubled
    // inside the quotes as well; the string escape comes last because
    // readers undo it first.
    QString line = parts.join(QLatin1Char(' '));
    line.replace(QLatin1Char('%'), QLatin1String("%%"));
    return EscapeDesktopString(line);
}

namespace {

TDesktopEntry MakeEntry(const QString& name, const QString& comment, const QString& program,
                        const QStringList& args) {
    TDesktopEntry entry;
    entry.Name = name;
    entry.Comment = comment;
    entry.Program = program;
    entry.Args = args;
    return entry;
}

} // namespace

TDesktopEntry ProgramEntry(const QString& name, const QString& comment, const QString& program) {
    // The executable of an Exec line may not hold "=", so such a path is
    // handed to the shell as an argument and started from there.
    if (program.contains(QLatin1Char('=')))
        return MakeEntry(name, comment, QStringLiteral("sh"),
                         {QStringLiteral("-c"), QStringLiteral("exec \"$0\" \"$@\""), program});
    return MakeEntry(name, comment, program, {});
}

TDesktopEntry DocumentEntry(const QString& name, const QString& comment, const QString& document) {
    return MakeEntry(name, comment, QStringLiteral("xdg-open"), {document});
}

QString DesktopListValue(const QStringList& items) {
    QString out;
    // The string escape first: the list separator's backslash must stay single.
    for (const QString& item : items)
        out += EscapeDesktopString(item).replace(QLatin1Char(';'), QLatin1String("\\;")) + QLatin1Char(';');
    return out;
}

namespace {

// The group header and the keys every kind of entry shares.
QString EntryHead(QLatin1StringView type, const QString& name, const QString& comment, const QString& icon) {
    QString text = QStringLiteral("[Desktop Entry]\nType=") + type + QStringLiteral("\nVersion=1.0\n");
    text += QStringLiteral("Name=") + EscapeDesktopString(name) + QLatin1Char('\n');
    // A comment that only repeats the name says nothing (and validators warn).
    if (!comment.isEmpty() && comment != name)
        text += QStringLiteral("Comment=") + EscapeDesktopString(comment) + QLatin1Char('\n');
    if (!icon.isEmpty()) text += QStringLiteral("Icon=") + EscapeDesktopString(icon) + QLatin1Char('\n');
    return text;
}

} // namespace

QByteArray DesktopEntryText(const TDesktopEntry& entry) {
    QString text = EntryHead(QLatin1StringView("Application"), entry.Name, entry.Comment, entry.Icon);
    QString exec = DesktopExecValue(entry.Program, entry.Args);
    // The one unquoted field code; everything before it has its "%" doubled.
    if (entry.TakesFile) exec += QStringLiteral(" %f");
    text += QStringLiteral("Exec=") + exec + QLatin1Char('\n');
    text += QStringLiteral("Terminal=false\n");
    if (!entry.Categories.isEmpty())
        text += QStringLiteral("Categories=") + DesktopListValue(entry.Categories) + QLatin1Char('\n');
    if (!entry.MimeTypes.isEmpty())
        text += QStringLiteral("MimeType=") + DesktopListValue(entry.MimeTypes) + QLatin1Char('\n');
    return text.toUtf8();
}

QByteArray DirectoryEntryText(const QString& name, const QString& comment, const QString& icon) {
    return EntryHead(QLatin1StringView("Directory"), name, comment, icon).toUtf8();
}

namespace {

// Qt's owner and user bits are one set on this system.
std::uint32_t ModeOf(QFileDevice::Permissions p) {
    std::uint32_t mode = 0;
    if (p & (QFileDevice::ReadOwner | QFileDevice::ReadUser)) mode |= 0400;
    if (p & (QFileDevice::WriteOwner | QFileDevice::WriteUser)) mode |= 0200;
    if (p & (QFileDevice::ExeOwner | QFileDevice::ExeUser)) mode |= 0100;
    if (p & QFileDevice::ReadGroup) mode |= 0040;
    if (p & QFileDevice::WriteGroup) mode |= 0020;
    if (p & QFileDevice::ExeGroup) mode |= 0010;
    if (p & QFileDevice::ReadOther) mode |= 0004;
    if (p & QFileDevice::WriteOther) mode |= 0002;
    if (p & QFileDevice::ExeOther) mode |= 0001;
    return mode;
}

} // namespace

bool WriteEntryFile(const QString& path, const QByteArray& text, QFileDevice::Permissions permissions) {
    // An entry the user may not write is left as it is.
    const auto old = FileStatus(path, lrNoFollow);
    if (old && old->IsFile() && !MayWrite(path)) return false;
    // The entry gets the permissions asked for, whatever the old one had.
    TReplaceOptions options;
    options.KeepOld = false;
    options.Mode = ModeOf(permissions);
    return ReplaceFileContents(
               path, [&](TNewFile& file) { return file.Write(text); }, options)
        .Ok();
}

bool WriteDesktopEntry(const QString& path, const TDesktopEntry& entry,
                       QFileDevice::Permissions permissions) {
    return WriteEntryFile(path, DesktopEntryText(entry), permissions);
}

} // namespace lumi::platform
