// Fuzzes the mountinfo and fstab readers and the drive classification of
// whatever they make of arbitrary bytes.
#include "platform/MountTable.h"

#include <QByteArray>

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    const QByteArray text(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    for (const auto& entries : {lumi::platform::ParseMountInfo(text), lumi::platform::ParseFstab(text)}) {
        for (const auto& e : entries) {
            if (!e.MountPoint.startsWith(QLatin1Char('/'))) __builtin_trap();
            (void)lumi::platform::IsUserVisibleMount(e);
            (void)lumi::platform::IsUserMountable(e);
            (void)lumi::platform::DriveTypeOf(e);
        }
    }
    (void)lumi::platform::UnescapeMountField(text);
    return 0;
}
