// Reading a folder for the file list, away from the interface thread: the
// listing's entries, the items made from them in display order, and file
// statuses, which a large folder reads lazily (only where something needs
// them) and in parallel. Nothing here touches the list or its views: a
// reader is given what to read and hands back items, so it can run on any
// worker.
#pragma once

#include "controls/FileListItem.h"
#include "formats/Images.h"

#include <QString>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace lumi::platform {
struct TFileStatus;
}

namespace lumi::controls {

// What the list keeps of a folder entry's status.
struct TEntryStat {
    std::int64_t Size = 0;
    std::int64_t MTime = 0;
    bool OwnerWritable = false;
    std::int64_t MTimeNs = 0; // the exact last-write time, which a refresh compares
};

// One folder entry that passed the listing's rules.
struct TEntry {
    QString Name;
    formats::TImageFormat Kind = formats::ifUnknown;
    TEntryStat St;
    bool Listed = false;
};

TEntryStat StatOf(const platform::TFileStatus& st);
// Gives the item its status fields.
void FillItem(TFileListItem& item, const TEntryStat& st);
// The status of folder's file caption; empty fields when it is gone.
TEntryStat ReadEntryStat(const QString& folder, const QString& caption);
// The statuses of the captions in folder, read on several threads; none
// where a file is gone.
std::vector<std::optional<platform::TFileStatus>> ReadStatuses(const QString& folder,
                                                               const std::vector<QString>& captions);

// The entries of folder that the list may show, in directory order:
// regular files, links to them and, when the mask asks for them, folders;
// never FIFOs, sockets or devices. Hidden entries only with the hidden bit;
// only names whose extension gives a kind in kinds; every name, whether its
// bytes decode or not. withStat gives every entry its status (following
// links); without it a status is taken only where the entry type needs one
// to decide.
std::vector<TEntry> ReadEntries(const QString& folder, std::uint32_t attrMask, formats::TImageFormats kinds,
                                bool withStat);

// Puts items in the list's order: by size or time where asked, then by name.
void SortInOrder(std::vector<std::unique_ptr<TFileListItem>>& items, TFileSortType type);

// What a listing reads and for whom.
struct TFolderRequest {
    QString Folder;
    std::uint32_t AttrMask = faArchive;
    formats::TImageFormats Kinds;
    TFileSortType SortType = stName;
    // Listings of up to this many entries read every file's status with the
    // names; larger ones, and those of a share, leave it to the list's lazy
    // reads.
    std::size_t EagerStatusLimit = 0;
    TJPEGFileListView* Owner = nullptr; // the items' owner, never called here
};

// Reads a folder into sorted items on whatever thread runs Read. It frees
// the previous listing's items first, lists names without a status where it
// can (statuses are most of a large folder's listing time), makes the items
// and sorts them on several threads.
class TFolderReader {
public:
    TFolderReader(TFolderRequest request, std::vector<std::unique_ptr<TFileListItem>> old);
    ~TFolderReader();

    const TFolderRequest& Request() const { return FRequest; }
    // The items; empty when stop was raised meanwhile.
    std::vector<std::unique_ptr<TFileListItem>> Read(const std::atomic<bool>& stop);
    // The folder's entries read so far, from any thread.
    std::size_t Progress() const { return FProgress.load(); }

private:
    const TFolderRequest FRequest;
    std::atomic<std::size_t> FProgress{0};
    std::vector<std::unique_ptr<TFileListItem>> FOld;
};

} // namespace lumi::controls
