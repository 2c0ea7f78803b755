// Fuzzes the install record's reader over arbitrary text: whatever it takes
// as a record must write back to a text that reads as the same record.
#include "platform/InstallRecord.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    if (size > std::size_t(lumi::platform::InstallRecordSizeLimit)) return 0;
    lumi::platform::TRecordedFiles files;
    const QByteArrayView text(reinterpret_cast<const char*>(data), qsizetype(size));
    if (!lumi::platform::ParseInstallRecord(text, files)) {
        if (!files.empty()) __builtin_trap();
        return 0;
    }
    lumi::platform::TRecordedFiles again;
    if (!lumi::platform::ParseInstallRecord(lumi::platform::InstallRecordText(files), again))
        __builtin_trap();
    if (again != files) __builtin_trap();
    return 0;
}
