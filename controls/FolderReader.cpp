#include "controls/FolderReader.h"

#include "controls/FileUtils.h"
#include "platform/FileSystem.h"
#include "platform/Memory.h"
#include "platform/NameCompare.h"
#include "platform/Parallel.h"

#include <algorithm>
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

// The same order over keys copied from the items.
std::function<int(std::size_t, std::size_t)> KeyCriterion(TFileSortType type,
                                                          const std::vector<std::int64_t>& sizes,
                                                          const std::vector<std::uint32_t>& times) {
    switch (type) {
    case stSize:
        return [&sizes](std::size_t a, std::size_t b) {
            return sizes[a] < sizes[b] ? -1 : sizes[a] > sizes[b] ? 1 : 0;
        };
    case stTime:
        return [&times](std::size_t a, std::size_t b) {
            return times[a] < times[b] ? -1 : times[a] > times[b] ? 1 : 0;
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
    FillItem(item, ItemStatusOf(item.Caption(), st));
}

TEntryStat ReadEntryStat(const QString& folder, const QString& caption) {
    const auto st = platform::FileStatus(ConcatPath(folder, caption));
    return st ? StatOf(*st) : TEntryStat{};
}

std::vector<std::optional<platform::TFileStatus>>
ReadStatuses(const QString& folder, const std::vector<QString>& captions, const std::atomic<bool>* stop) {
    return platform::FolderStatuses(folder, captions, stop);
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

TFolderReader::TItems TFolderReader::MakeItems(std::vector<platform::TNamedEntry>& entries, bool statuses,
                                               const std::atomic<bool>& stop) {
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
    TItems items(entries.size());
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
    return items;
}

TFolderReader::TItems TFolderReader::Read(const std::atomic<bool>& stop) {
    // Taken whole: a read that is slow once (a busy disk) must not leave a
    // small folder's items without their statuses, as batches would.
    TEnd end = ReadInBatches(stop, {});
    if (stop.load()) return {};
    TItems items = std::move(end.Items);
    if (!end.Order.empty()) {
        TItems sorted(items.size());
        for (std::size_t k = 0; k < end.Order.size(); ++k)
            sorted[k] = std::move(items[end.Order[k]]);
        items = std::move(sorted);
    }
    return items;
}

TFolderReader::TEnd TFolderReader::ReadInBatches(const std::atomic<bool>& stop, const TBatchSink& sink) {
    if (!FOld.empty()) {
        FOld.clear();
        // A large listing leaves much memory free in the allocator's pools
        // of several threads; it goes back to the system rather than stay
        // beside the next listing.
        platform::ReturnFreeMemory();
    }
    const formats::TImageFormats kinds = FRequest.Kinds;
    // On a share each status is a round trip: a listing by name leaves them
    // to what is shown. Sizes and times decide a sort by them; a small
    // folder that lists in one go costs little either way, and its items
    // are complete at once. A listing that comes in batches is not small or
    // not quick: its statuses wait until something needs them.
    const bool roundTrips = platform::StatusesAreRoundTrips(FRequest.Folder);
    const auto wantStatuses = [&](bool inOneGo, std::size_t listed) {
        return FRequest.SortType != stName || (inOneGo && listed <= FRequest.EagerStatusLimit && !roundTrips);
    };
    // The keys of every item made, in the order made, for the display
    // order at the end; the items themselves belong to the list once
    // handed over and are not read here again.
    std::vector<QString> names;
    std::vector<std::int64_t> sizes;
    std::vector<std::uint32_t> times;
    const auto keep = [&](const TItems& items) {
        for (const auto& item : items) {
            names.push_back(item->Caption());
            if (FRequest.SortType != stName) {
                sizes.push_back(item->Size);
                times.push_back(item->Time);
            }
        }
    };
    platform::TListingBatches batches;
    batches.Take = [&](std::vector<platform::TNamedEntry>&& entries) {
        if (stop.load()) return;
        TItems items = MakeItems(entries, wantStatuses(false, 0), stop);
        if (stop.load() || items.empty()) return;
        keep(items);
        sink(std::move(items));
    };
    std::vector<platform::TNamedEntry> entries = platform::ListFolderNames(
        FRequest.Folder,
        {ListFlags(FRequest.AttrMask), platform::NoLimit,
         [kinds](const QString& name) { return kinds.Contains(formats::GetImageFormatOfFile(name)); }},
        &FProgress, &stop, sink ? &batches : nullptr);
    if (stop.load()) return {};
    TEnd end;
    end.Items = MakeItems(entries, wantStatuses(names.empty(), entries.size()), stop);
    if (stop.load()) return {};
    keep(end.Items);
    std::vector<std::uint32_t> order = platform::DisplayOrder(
        names.size(), [&names](std::size_t i) -> const QString& { return names[i]; },
        KeyCriterion(FRequest.SortType, sizes, times));
    bool inOrder = true;
    for (std::size_t k = 0; k < order.size() && inOrder; ++k)
        inOrder = order[k] == k;
    if (!inOrder) end.Order = std::move(order);
    names = {};
    platform::ReturnFreeMemory(); // the sort's and the names' buffers
    return end;
}

TItemStatus ItemStatusOf(const QString& caption, const TEntryStat& st) {
    return {st.Size, DosTimeOf(st.MTime), AttrLetters(caption, st.OwnerWritable), st.MTimeNs};
}

void FillItem(TFileListItem& item, const TItemStatus& st) {
    item.Size = st.Size;
    item.Time = st.Time;
    item.Attr = st.Attr;
    item.WriteTimeNs = st.WriteTimeNs;
    item.StatusRead = true;
}

std::vector<TKnownItem> KnownItems(const std::vector<TFileListItem*>& items, TItemsGuard& guard,
                                   const std::atomic<bool>& stop) {
    constexpr std::size_t Chunk = 4096; // the interface thread waits at most this many copies
    std::vector<TKnownItem> known(items.size());
    for (std::size_t begin = 0; begin < items.size(); begin += Chunk) {
        std::lock_guard lock(guard.Lock);
        if (stop.load()) return {};
        for (std::size_t i = begin, end = std::min(items.size(), begin + Chunk); i < end; ++i) {
            const TFileListItem& item = *items[i];
            known[i] = {item.Caption(), item.StatusRead, item.Size, item.Time, item.WriteTimeNs};
        }
    }
    return known;
}

TSortPlan PlanSort(const QString& folder, TFileSortType type, const std::vector<TKnownItem>& known,
                   const std::atomic<bool>& stop) {
    TSortPlan plan;
    std::vector<std::int64_t> sizes;
    std::vector<std::uint32_t> times;
    if (type != stName) {
        // Sizes and times decide the order: the files without one are read.
        std::vector<QString> captions;
        std::vector<std::uint32_t> missing;
        for (std::size_t i = 0; i < known.size(); ++i)
            if (!known[i].StatusRead) {
                missing.push_back(static_cast<std::uint32_t>(i));
                captions.push_back(known[i].Caption);
            }
        const auto found = ReadStatuses(folder, captions, &stop);
        if (stop.load()) return {};
        sizes.resize(known.size());
        times.resize(known.size());
        for (std::size_t i = 0; i < known.size(); ++i) {
            sizes[i] = known[i].Size;
            times[i] = known[i].Time;
        }
        plan.Read.reserve(missing.size());
        for (std::size_t m = 0; m < missing.size(); ++m) {
            // A file gone meanwhile sorts as empty; the next refresh takes it out.
            const TItemStatus st = ItemStatusOf(captions[m], found[m] ? StatOf(*found[m]) : TEntryStat{});
            sizes[missing[m]] = st.Size;
            times[missing[m]] = st.Time;
            plan.Read.emplace_back(missing[m], st);
        }
    }
    plan.Order = platform::DisplayOrder(
        known.size(), [&known](std::size_t i) -> const QString& { return known[i].Caption; },
        KeyCriterion(type, sizes, times));
    plan.NewRow.resize(known.size());
    for (std::size_t k = 0; k < plan.Order.size(); ++k)
        plan.NewRow[plan.Order[k]] = static_cast<std::int32_t>(k);
    return plan;
}

TRefreshNames ListRefreshNames(const TFolderRequest& request, const std::atomic<bool>& stop) {
    TRefreshNames listing;
    const formats::TImageFormats kinds = request.Kinds;
    std::vector<platform::TNamedEntry> listed = platform::ListFolderNames(
        request.Folder,
        {ListFlags(request.AttrMask), platform::NoLimit,
         [kinds](const QString& name) { return kinds.Contains(formats::GetImageFormatOfFile(name)); }},
        nullptr, &stop);
    if (stop.load()) return {};
    listing.Names.resize(listed.size());
    for (std::size_t i = 0; i < listed.size(); ++i)
        listing.Names[i] = std::move(listed[i].Name);
    listed = {};
    listing.Order = platform::DisplayOrder(
        listing.Names.size(), [&listing](std::size_t i) -> const QString& { return listing.Names[i]; });
    return listing;
}

TRefreshPlan PlanRefresh(const TFolderRequest& request, const std::vector<TKnownItem>& known,
                         const std::atomic<bool>& stop) {
    TRefreshNames listing = ListRefreshNames(request, stop);
    if (stop.load()) return {};
    return PlanRefresh(request, known, std::move(listing), stop);
}

TRefreshPlan PlanRefresh(const TFolderRequest& request, const std::vector<TKnownItem>& known,
                         TRefreshNames listing, const std::atomic<bool>& stop) {
    TRefreshPlan plan;
    if (stop.load()) return {};
    if (listing.Names.empty()) {
        plan.NoNames = true;
        return plan;
    }
    const std::vector<QString>& names = listing.Names;
    const std::vector<std::uint32_t>& nameOrder = listing.Order;
    // Names that differ only in letter case are different files, so the
    // walk uses the display order with its exact tie-break on both sides.

    // The walk first, with the statuses it needs collected; they are read
    // together afterwards.
    enum TWalkKind : std::uint8_t { wkSame, wkNew, wkGone, wkAppend };
    struct TWalk {
        TWalkKind Kind;
        std::uint32_t Index; // a known item (same, gone) or a name (new, append)
        std::int32_t Read;   // its status in toRead, or -1
    };
    std::vector<TWalk> walk;
    std::vector<QString> toRead;
    const auto read = [&toRead](const QString& name) {
        toRead.push_back(name);
        return static_cast<std::int32_t>(toRead.size() - 1);
    };
    const bool allStatuses = request.SortType != stName;
    std::size_t i = 0, k = 0;
    // Walks the items in the given order (empty: as they are). Items as
    // they are must prove to be in name order: the walk's output, every
    // item and name in it, is checked to rise, which the names' order and
    // the walk's own comparisons already tell except around gone items.
    const auto walkItems = [&](const std::vector<std::uint32_t>& order) {
        const bool check = order.empty();
        const auto itemAt = [&](std::size_t n) { return check ? std::uint32_t(n) : order[n]; };
        walk.clear();
        walk.reserve(std::max(known.size(), names.size()));
        toRead.clear();
        i = k = 0;
        const QString* last = nullptr; // the walk's last output
        const auto rises = [&last](const QString& next) {
            const bool ok = !last || platform::CompareDisplayNames(*last, next) < 0;
            last = &next;
            return ok;
        };
        while (i < known.size() && k < names.size()) {
            const std::uint32_t item = itemAt(i), name = nameOrder[k];
            // Most names are still there: the collator is asked only where
            // the two walks differ.
            const int c = known[item].Caption == names[name]
                              ? 0
                              : platform::CompareDisplayNames(known[item].Caption, names[name]);
            if (c == 0) {
                // An item without a status has learnt nothing of its file
                // yet: it is left alone unless the order needs its status.
                const bool need = known[item].StatusRead || allStatuses;
                walk.push_back({wkSame, item, need ? read(known[item].Caption) : -1});
                last = &names[name];
                ++i;
                ++k;
            } else if (c > 0) {
                walk.push_back({wkNew, name, read(names[name])});
                last = &names[name];
                ++k;
            } else {
                if (check && !rises(known[item].Caption)) return false;
                walk.push_back({wkGone, item, -1});
                ++i;
            }
        }
        for (std::size_t n = i; check && n < known.size(); ++n)
            if (!rises(known[n].Caption)) return false;
        for (; k < names.size(); ++k)
            walk.push_back({wkAppend, nameOrder[k], read(names[nameOrder[k]])});
        return true;
    };
    // A rename may have left the items out of order, so they are put in
    // name order whatever the sort type, unless they prove to be in it.
    if (!walkItems({})) {
        plan.NameOrder = platform::DisplayOrder(
            known.size(), [&known](std::size_t n) -> const QString& { return known[n].Caption; });
        if (stop.load()) return {};
        walkItems(plan.NameOrder);
    }
    const std::size_t goneTail = known.size() - i;
    plan.NewRow.assign(known.size(), -1);
    const auto found = ReadStatuses(request.Folder, toRead, &stop);
    if (stop.load()) return {};

    // The merged items' keys, for the final order.
    std::vector<const QString*> captions;
    std::vector<std::int64_t> sizes;
    std::vector<std::uint32_t> times;
    const auto merged = [&](const QString& caption, std::int64_t size, std::uint32_t time) {
        captions.push_back(&caption);
        sizes.push_back(size);
        times.push_back(time);
    };
    const auto keep = [&plan](std::uint32_t n) {
        if (!plan.Steps.empty() && plan.Steps.back().Kind == TRefreshPlan::rkKeep)
            plan.Steps.back().Count += n;
        else
            plan.Steps.push_back({TRefreshPlan::rkKeep, n, 0});
    };
    for (const TWalk& w : walk) {
        switch (w.Kind) {
        case wkSame: {
            const TKnownItem& item = known[w.Index];
            plan.NewRow[w.Index] = static_cast<std::int32_t>(captions.size());
            if (w.Read < 0) {
                keep(1);
                merged(item.Caption, item.Size, item.Time);
                break;
            }
            const auto& st = found[static_cast<std::size_t>(w.Read)];
            if (!st) {
                // Gone between the listing and its status.
                plan.NewRow[w.Index] = -1;
                plan.Steps.push_back({TRefreshPlan::rkGone, 1, 0});
                break;
            }
            const TEntryStat es = st ? StatOf(*st) : TEntryStat{};
            // A file written over in place keeps its name; its size or exact
            // write time tells that what the item learnt of it is stale.
            if (item.StatusRead && item.Size == es.Size && item.WriteTimeNs == es.MTimeNs) {
                keep(1);
                merged(item.Caption, item.Size, item.Time);
                break;
            }
            const TItemStatus is = ItemStatusOf(item.Caption, es);
            plan.Steps.push_back({item.StatusRead ? TRefreshPlan::rkAgain : TRefreshPlan::rkFill, 1,
                                  static_cast<std::uint32_t>(plan.Statuses.size())});
            plan.Statuses.push_back(is);
            merged(item.Caption, is.Size, is.Time);
            break;
        }
        case wkNew:
        case wkAppend: {
            // The entry may have changed since the folder was read; what is
            // no longer a listable file is not inserted.
            const auto& st = found[static_cast<std::size_t>(w.Read)];
            if (!st || !(st->IsFile() || (st->IsFolder() && (request.AttrMask & faDirectory)))) break;
            const QString& name = names[w.Index];
            plan.Steps.push_back({w.Kind == wkNew ? TRefreshPlan::rkNew : TRefreshPlan::rkAppend, 1,
                                  static_cast<std::uint32_t>(plan.News.size())});
            plan.News.push_back({name, formats::GetImageFormatOfFile(name), ItemStatusOf(name, StatOf(*st))});
            merged(name, plan.News.back().Status.Size, plan.News.back().Status.Time);
            break;
        }
        case wkGone:
            plan.Steps.push_back({TRefreshPlan::rkGone, 1, 0});
            break;
        }
    }
    if (goneTail > 0)
        plan.Steps.push_back({TRefreshPlan::rkGoneTail, static_cast<std::uint32_t>(goneTail), 0});
    // Items in name order that stay in it are edited where they are.
    if (plan.NameOrder.empty() && !allStatuses) {
        plan.InPlace = true;
    } else if (plan.NameOrder.empty()) {
        plan.NameOrder.resize(known.size());
        for (std::size_t n = 0; n < known.size(); ++n)
            plan.NameOrder[n] = static_cast<std::uint32_t>(n);
    }
    if (allStatuses) {
        plan.FinalOrder = platform::DisplayOrder(
            captions.size(), [&captions](std::size_t n) -> const QString& { return *captions[n]; },
            KeyCriterion(request.SortType, sizes, times));
        std::vector<std::int32_t> finalRow(plan.FinalOrder.size());
        for (std::size_t k = 0; k < plan.FinalOrder.size(); ++k)
            finalRow[plan.FinalOrder[k]] = static_cast<std::int32_t>(k);
        for (std::int32_t& row : plan.NewRow)
            if (row >= 0) row = finalRow[static_cast<std::size_t>(row)];
    }
    return plan;
}

} // namespace lumi::controls
