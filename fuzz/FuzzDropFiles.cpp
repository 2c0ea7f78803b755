// Fuzzes the readers of received file lists (drop-file block, target-name
// list, text/uri-list, GNOME copied-files) over arbitrary bytes, and checks
// that whatever they accept keeps the promises their callers rely on; the
// bytes of a name map to a string and back unchanged.
#include "platform/DropFiles.h"
#include "platform/NativeNames.h"

#include <cstdlib>

namespace {

void Require(bool condition) {
    if (!condition) std::abort();
}

void CheckPaths(const QStringList& paths) {
    for (const QString& path : paths) {
        Require(path.startsWith(QLatin1Char('/')));
        Require(!path.contains(QChar(u'\0')));
        Require(lumi::platform::PathFromNative(lumi::platform::NativeName(path)) == path);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    using namespace lumi::platform;
    const QByteArray bytes =
        QByteArray::fromRawData(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    // Any bytes are some name's: they decode and encode back as they were.
    Require(NativeName(PathFromNative(bytes)) == bytes);
    QStringList names;
    if (ParseDropFiles(bytes, names)) {
        // What was read can be written again and reads back the same.
        QStringList again;
        Require(ParseDropFiles(BuildDropFiles(names), again));
        Require(again == names);
    } else {
        Require(names.isEmpty());
    }
    QStringList map;
    if (ParseFileNameMap(bytes, map))
        for (const QString& name : map)
            Require(IsPlainFileName(name));
    else
        Require(map.isEmpty());
    CheckPaths(ParseUriList(bytes));
    CheckPaths(ParseGnomeCopiedFiles(bytes));
    return 0;
}
