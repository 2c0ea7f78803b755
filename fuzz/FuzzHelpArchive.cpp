// Fuzzes the help archive reader over arbitrary bytes: the entry count, the
// name fields and sizes, and the streamed entry data.
#include "platform/HelpArchive.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    lumi::platform::THelpArchiveReader reader;
    reader.OpenBuffer(data, size);
    std::int32_t count = 0;
    if (!reader.ReadCount(count)) return 0;
    std::size_t total = 0;
    for (std::int32_t i = 0; i < count; ++i) {
        QString name;
        std::uint32_t entrySize = 0;
        if (!reader.NextEntry(name, entrySize)) break;
        if (!lumi::platform::IsHelpFileName(name)) __builtin_trap();
        // Every other entry is skipped unread, as a caller may do.
        if (i % 2 == 0 && !reader.ReadData([&](const char*, std::size_t n) {
                total += n;
                return true;
            }))
            break;
    }
    if (total > size) __builtin_trap();
    return 0;
}
