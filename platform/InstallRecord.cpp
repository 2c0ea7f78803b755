/*
 * Converts between the install record text and a map from name to checksum. InstallRecordText
 * writes the header, then one line per entry in map order. ParseInstallRecord splits the text on
 * newlines, rebuilds the map and rejects the whole text on any bad line.
 */
#include "platform/InstallRecord.h"

#include "platform/NativeNames.h"

#include <QList>

#include <algorithm>

namespace lumi::platform {

namespace {

constexpr QByteArrayView RecordHeader("# Lumiscope install record 1");
constexpr int ChecksumDigits = 64;

// Only lower-case hex is accepted; upper-case digits reject the record.
bool IsChecksum(QByteArrayView sum) {
    return sum.size() == ChecksumDigits && std::all_of(sum.begin(), sum.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

} // namespace

bool ParseInstallRecord(QByteArrayView text, TRecordedFiles& files) {
    files.clear();
    const QList<QByteArray> lines = text.toByteArray().split('\n');
    // Text ending in a newline splits into a final empty element, so an empty last element proves
    // the last line was terminated.
    if (lines.size() < 2 || lines.front() != RecordHeader || !lines.back().isEmpty()) return false;
    for (qsizetype i = 1; i + 1 < lines.size(); ++i) {
        const QByteArray& line = lines[i];
        const qsizetype space = line.indexOf(' ');
        const QByteArray name =
            space < 0 ? QByteArray() : QByteArray::fromPercentEncoding(line.mid(space + 1));
        // The first space splits the line; a space inside a name is percent-encoded, so it cannot
        // split it. A repeated name keeps its later checksum.
        if (space < 0 || !IsChecksum(line.left(space)) || name.isEmpty() || name.contains('\0')) {
            files.clear();
            return false;
        }
        files[PathFromNative(name)] = line.left(space);
    }
    return true;
}

QByteArray InstallRecordText(const TRecordedFiles& files) {
    QByteArray text = RecordHeader.toByteArray() + '\n';
    for (const auto& [name, sum] : files)
        text += sum + ' ' + NativeName(name).toPercentEncoding("/") + '\n';
    return text;
}

} // namespace lumi::platform
