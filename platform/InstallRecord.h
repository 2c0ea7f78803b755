// The text of setup's install record: a header line, then one line per file
// the install wrote, "<SHA-256 in lower-case hex> <name>", the name's bytes
// percent-encoded (everything but letters, digits, "-._~" and "/"), so that
// no byte of a name can end a line or a field. The record is read as
// untrusted text: any line that is not of this form makes it no record.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <cstdint>
#include <map>

namespace lumi::platform {

// A record larger than this is none of ours (an install writes a few dozen
// lines).
constexpr std::int64_t InstallRecordSizeLimit = 1 << 20;

// Name as written in the record (relative or absolute) -> its checksum.
using TRecordedFiles = std::map<QString, QByteArray>;

// False, with files empty, when text is no record: a wrong header, a line
// without a 64-digit lower-case checksum or without a name, a name holding
// NUL, or a last line without its end.
bool ParseInstallRecord(QByteArrayView text, TRecordedFiles& files);
// The record's text for files; ParseInstallRecord reads it back as it is.
QByteArray InstallRecordText(const TRecordedFiles& files);

} // namespace lumi::platform
