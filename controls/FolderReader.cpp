#include "controls/FolderReader.h"

#include "controls/FileUtils.h"
#include "platform/FileSystem.h"
#include "platform/Memory.h"
#include "platform/NameCompare.h"
#include "platform/Parallel.h"

#include <functional>

namespace lumi::controls {

namespace {

std::array<char, 4> AttrLetters(const QString& name, bool ownerWritable) {
    // Linux knows neither archive nor system; hidden is a leading dot and
    // read-only a missing owner write permission.
    std::array<char, 4> letters{};
    int n = 0;
    if (name.startsWith(QLatin1Char('.'))) letters[n++] = 'H';
    if (!ownerWritable) letters[n++] = 'R';
    return letters;
}

std::uint8_t ListFlags(std::uint32_t attrMask) {
    std::uint8_t flags = platform::lfFiles;
    if (attrMask & faDirectory) flags |= platform::lfFolders;
    if (attrMask & faHidden) flags |= platform::lfHidden;
    return flags;
}

// The list's order: by size or time where asked, then by name.
std::function<int(std::size_t, std::size_t)>
SortCriterion(TFileSortType type, const std::vector<std::unique_ptr<TFileListItem>>& items) {
    switch (type) {
    case stSize:
        return [&items](std::size_t a, std::size_t b) {
            const std::int64_t x = items[a]->Size, y = items[b]->Size;
            return x < y ? -1 : x > y ? 1 : 0;
        };
    case stTime:
        // Unsigned: DOS times from 2044 on have the top bit set.
        return [&items](std::size_t a, std::size_t b) {
            const std::uint32_t x = items[a]->Time, y = items[b]->Time;
            return x < y ? -1 : x > y ? 1 : 0;
        };
    case stName:
        break;
    }
    return {};
}

} // namespace

TEntryStat StatOf(const platform::TFileStatus& st) {
    return {st.Size, st.MTime, st.OwnerWritable(), st.MTimeNs};
}

void FillItem(TFileListItem& item, const TEntryStat& st) {
    item.Size = st.Size;
    item.Time = DosTimeOf(st.MTime);
    item.Attr = AttrLetters(item.Caption(), st.OwnerWritable);
    item.WriteTimeNs = st.MTimeNs;
    item.StatusRead = true;
}

TEntryStat ReadEntryStat(const QString& folder, const QString& caption) {
    const auto st = platform::FileStatus(ConcatPath(folder, caption));
    return st ? StatOf(*st) : TEntryStat{};
}

std::vector<std::optional<platform::TFileStatus>> ReadStatuses(const QString& folder,
                                                               const std::vector<QString>& captions) {
    return platform::FolderStatuses(folder, captions);
}

std::vector<TEntry> ReadEntries(const QString& folder, std::uint32_t attrMask, formats::TImageFormats kinds,
                                bool withStat) {
    std::uint8_t flags = ListFlags(attrMask);
    if (withStat) flags |= platform::lfStatus;
    // Names are judged before any status is read: most of a large folder's
    // listing time goes to status calls.
    const std::vector<platform::TFolderEntry> listed =
        platform::ListFolder(folder, {flags, platform::NoLimit, [&kinds](const QString& name) {
                                          return kinds.Contains(formats::GetImageFormatOfFile(name));
                                      }});
    std::vector<TEntry> entries(listed.size());
    for (std::size_t i = 0; i < listed.size(); ++i) {
        TEntry& e = entries[i];
        e.Name = listed[i].Name;
        e.Kind = formats::GetImageFormatOfFile(e.Name);
        if (listed[i].Status) e.St = StatOf(*listed[i].Status);
        e.Listed = true;
    }
    return entries;
}

void SortInOrder(std::vector<std::unique_ptr<TFileListItem>>& items, TFileSortType type) {
    const std::vector<std::uint32_t> order = platform::DisplayOrder(
        items.size(), [&items](std::size_t i) -> const QString& { return items[i]->Caption(); },
        SortCriterion(type, items));
    std::vector<std::unique_ptr<TFileListItem>> sorted(items.size());
    for (std::size_t k = 0; k < order.size(); ++k)
        sorted[k] = std::move(items[order[k]]);
    items = std::move(sorted);
}

// ---------------------------------------------------------------- TFolderReader

TFolderReader::TFolderReader(TFolderRequest request, std::vector<std::unique_ptr<TFileListItem>> old)
    : FRequest(std::move(request)), FOld(std::move(old)) {}

TFolderReader::~TFolderReader() = default;

std::vector<std::unique_ptr<TFileListItem>> TFolderReader::Read(const std::atomic<bool>& stop) {
    platform::BoundLargeAllocations();
    if (!FOld.empty()) {
        FOld.clear();
        // A large listing leaves much memory free in the allocator's pools
        // of several threads; it goes back to the system rather than stay
        // beside the next listing.
        platform::ReturnFreeMemory();
    }
    const formats::TImageFormats kinds = FRequest.Kinds;
    std::vector<platform::TNamedEntry> entries = platform::ListFolderNames(
        FRequest.Folder,
        {ListFlags(FRequest.AttrMask), platform::NoLimit,
         [kinds](const QString& name) { return kinds.Contains(formats::GetImageFormatOfFile(name)); }},
        &FProgress, &stop);
    if (stop.load()) return {};
    // Sizes and times decide a sort by them; a small folder costs little
    // either way, and its items are complete at once.
    // On a share each status is a round trip: a listing by name leaves them
    // to what is shown.
    const bool statuses =
        (entries.size() <= FRequest.EagerStatusLimit && !platform::StatusesAreRoundTrips(FRequest.Folder)) ||
        FRequest.SortType != stName;
    // One call per file, relative to the folder and many at once: on a
    // share each costs a round trip.
    std::vector<std::optional<platform::TFileStatus>> found;
    if (statuses) {
        std::vector<QString> names(entries.size());
        for (std::size_t i = 0; i < entries.size(); ++i)
            names[i] = entries[i].Name;
        found = platform::FolderStatuses(FRequest.Folder, names, &stop);
    }
    if (stop.load()) return {};
    std::vector<std::unique_ptr<TFileListItem>> items(entries.size());
    std::vector<char> listed(entries.size(), 1);
    platform::ParallelFor(entries.size(), 4096, [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end && !stop.load(std::memory_order_relaxed); ++i) {
            auto item = std::make_unique<TFileListItem>(FRequest.Owner, std::move(entries[i].Name));
            item->Format = formats::GetImageFormatOfFile(item->Caption());
            if (statuses) {
                // What is no longer a listable file by now is not listed.
                const auto& st = found[i];
                if (!st || !(st->IsFile() || (st->IsFolder() && (FRequest.AttrMask & faDirectory)))) {
                    listed[i] = 0;
                    continue;
                }
                FillItem(*item, StatOf(*st));
            }
            items[i] = std::move(item);
        }
    });
    entries = {};
    if (stop.load()) return {};
    if (statuses) {
        std::size_t kept = 0;
        for (std::size_t i = 0; i < items.size(); ++i)
            if (listed[i]) items[kept++] = std::move(items[i]);
        items.resize(kept);
    }
    SortInOrder(items, FRequest.SortType);
    platform::ReturnFreeMemory(); // the sort's and the names' buffers
    return items;
}

} // namespace lumi::controls
