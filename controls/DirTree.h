// The folder tree of the browser's main window and of both folder choosers:
// the drives at the top, their folders below, read lazily (a folder's
// subfolders are read when it is expanded or selected, with a cheap look one
// level further so expand buttons are right). Entering a removable or network
// drive first checks that it is ready; keyboard moves are applied only after
// they settle (200 ms steps), so arrowing through the tree reads nothing on
// the way; folders are renamed in place, created as "Neuer Ordner" and deleted
// into the Trash through the shell layer; drive and media changes come from
// the drive model as WM_DRIVECHANGE. The work grows with what is shown:
// new subfolders are merged in one sorted pass, a folder's expand button is
// looked for only when its row is shown or its parent expanded with few
// children, and a path is walked down once. The disk is read on workers
// while the window answers (a share that stops answering freezes nothing);
// a path walked to, like a chosen folder, gives way to a newer choice.
#pragma once

#include "controls/Drives.h"
#include "controls/PostedEvents.h"
#include "platform/FileSystem.h"
#include "platform/Handover.h"

#include <QBasicTimer>
#include <QHash>
#include <QPersistentModelIndex>
#include <QPointer>
#include <QSet>
#include <QTreeWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace lumi::controls {

// Commands the tree posts to itself as WM_DIRTREECMD, so it never changes inside its own
// editing or selection notifications.
enum TDirTreeCommand : std::int32_t {
    dtcDeleteNode = 2025, // after a successful delete on disk
    dtcEditAgain = 2026,  // after a refused or failed rename; the old name is back
    dtcRenamed = 2027,    // posts dtcResort, then OnNameChange
    dtcResort = 2028      // re-sorts the children of the node's parent
};

enum TDirNodeKind : std::uint8_t { nkPlaceholder = 0, nkFolder = 1, nkDrive = 2 };

struct TLinkCounting;

// Work the tree has done since it was made or its counts were reset, so
// that tests can see how the work grows with the folders.
struct TDirTreeStats {
    std::uint64_t Reads = 0;       // folders listed for their subfolders
    std::uint64_t Probes = 0;      // looks into a folder for its expand button
    std::uint64_t Comparisons = 0; // names compared, in display order or exactly
    std::uint64_t PathSteps = 0;   // nodes walked to make node paths
    // Calls to the disk that trees made on the interface thread instead of
    // on a worker (listings, looks into folders, status and existence checks).
    std::uint64_t InterfaceDiskCalls = 0;
};

class TDirTreeNode : public QTreeWidgetItem {
public:
    static constexpr int NodeType = QTreeWidgetItem::UserType + 17;
    explicit TDirTreeNode(TDirNodeKind kind);

    TDirNodeKind Kind() const { return FKind; }
    // The drive of a drive node; cleared before a drive node is deleted.
    TDrive* Drive = nullptr;
    QChar Letter;                               // drive nodes only
    TDriveType DriveType = platform::dtUnknown; // drive nodes only
    QString Root;                               // the drive's mount path (drive nodes)
    // The subfolders have been read: the children are the folder's own (a
    // folder without subfolders has none). Folder and drive nodes.
    bool Read = false;
    // An unread folder whose expand button the look-ahead has decided: a
    // placeholder child when it has subfolders, none when it has not.
    bool Probed = false;

    // The node's exact text: a folder's name as its bytes decode
    // (NativeNames.h); what is shown puts U+FFFD for the undecodable bytes.
    QString Name() const { return QTreeWidgetItem::data(0, Qt::DisplayRole).toString(); }
    QVariant data(int column, int role) const override;

    // Drives keep their letter order; everything else goes by display name.
    bool operator<(const QTreeWidgetItem& other) const override;

private:
    friend class TDirTree;
    TDirNodeKind FKind;
    // The place the tree has worked out for the node while it reorders
    // siblings without comparing names again.
    qsizetype FRank = 0;
    static inline bool RankOrder = false;
};

class TDirTreeCmdEvent : public QEvent {
public:
    TDirTreeCmdEvent(TDirTreeCommand command, const QPersistentModelIndex& node)
        : QEvent(WM_DIRTREECMD), Command(command), Node(node) {}
    TDirTreeCommand Command;
    QPersistentModelIndex Node; // invalid once the node is gone: the command is dropped
};

using TNotifyEvent = std::function<void(QObject* sender)>;

class TDirTree : public QTreeWidget {
    Q_OBJECT
public:
    explicit TDirTree(QWidget* parent = nullptr);
    ~TDirTree() override;

    // The path of the selected node, or empty.
    QString GetDirectory() const;
    // Selects the node of a folder or drive root, reading and adding nodes on the way.
    void SetDirectory(const QString& path);
    QString GetNodePath(const QTreeWidgetItem* node) const;
    TDirTreeNode* FindPathNode(const QString& path);
    bool AddFolderNode(const QString& path, bool select);
    void NewFolder(TDirTreeNode* parent);
    static QString NewFolderName(const QString& folder);
    void DeleteFolder(TDirTreeNode* node);
    void RefreshNode(TDirTreeNode* node);
    // Brings the read subfolders of a node in line with the disk: folders
    // that are gone leave the tree (a selection inside one moves to the
    // node), new ones come in at their sorted place, the others keep their
    // nodes as they are. A folder that is gone itself or cannot be read is
    // left as it is.
    void SyncChildren(TDirTreeNode* node);
    // Brings the tree in line with a folder the program made (the target of
    // a copy or move): a read node on its way takes in its new subfolders,
    // an unread one looks again for its expand button. Nothing unread is read.
    void SyncPath(const QString& folder);
    // The shown folder read again: when it is gone, the selection moves to
    // its nearest existing parent, and the folders gone on the way leave the
    // tree; else its branch is brought in line with the disk: the subfolders
    // of every folder from the drive down to it. True when the selection
    // moved (the folder change is reported then).
    bool RefreshSelection();
    TDirTreeNode* GetContextNode() const;
    TDirTreeNode* RightClickNode() const;
    TDirTreeNode* Selected() const;
    TDirTreeNode* NodeOf(const QModelIndex& index) const;
    // The drive node whose root holds path, or nullptr.
    TDirTreeNode* DriveNodeOf(const QString& path) const;
    TDirTreeNode* DriveNode(const TDrive* drive) const;
    // Starts in-place editing of a folder or drive node.
    void EditNode(TDirTreeNode* node);
    int PendingCount() const { return FPendingCount; }
    const TDirTreeStats& Stats() const;
    void ResetStats();
    // Two names in display order, counted.
    int CompareNames(const QString& a, const QString& b) const;

    // Reading (public for the dialogs that build on the tree). The disk is
    // read on workers; the window answers meanwhile.
    void ReadSubDirs(TDirTreeNode* node, bool lookAhead);
    void CheckChildren(TDirTreeNode* node);
    void ExpandNode(TDirTreeNode* node);
    // Reads are waited for (an expansion, a path being walked, a choice).
    bool Reading() const { return FReadsWaited > 0; }

    // The end of an in-place edit; s is what the node shows afterwards.
    void Edited(TDirTreeNode* node, QString& s);

    // A folder was chosen and is shown selected; its subfolders are being
    // read (away from the interface thread), OnDirChange follows once they are.
    TNotifyEvent OnDirChoosing;
    TNotifyEvent OnDirChange;  // the selected folder changed; its subfolders are known
    TNotifyEvent OnNameChange; // the selected folder or one above it was renamed

    static constexpr int DeferralMs = 200;
    // Expanding a folder with at most this many subfolders looks into each
    // at once; the children of larger ones are looked into as they are shown.
    static constexpr int ProbeAtOnce = 256;

protected:
    bool event(QEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    bool viewportEvent(QEvent* e) override;
    void timerEvent(QTimerEvent* e) override;
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;
    void paintEvent(QPaintEvent* e) override;

private:
    void AddDrives();
    void InitDriveNode(TDirTreeNode* node, TDrive* drive);
    void AddDriveNode(TDrive* drive);
    void DriveChanged(const TDriveChangeEvent& e);
    void Command(TDirTreeCmdEvent& e);
    void Post(TDirTreeCommand command, QTreeWidgetItem* node);

public:
    // What a worker found of one folder, for the interface thread to take in.
    struct TListed {
        QStringList Names; // the visible subfolders
        bool Readable = false;
        // Whether each subfolder has subfolders of its own, when they were
        // few enough to be looked into.
        bool Looked = false;
        QHash<QString, bool> Has;
        // Of the names asked about that are not listed, those that are
        // folders all the same (a hidden folder chosen by path).
        QSet<QString> Present;
        QSet<QString> Asked; // shown when the read started: only these can be gone
    };

private:
    // Runs work on a worker and waits for it letting messages through: job
    // when given (a choice: a newer one wins), else one of the tree's own.
    // False when it was superseded or the tree went meanwhile: nothing of
    // the tree may be touched then.
    bool OffThread(platform::TLatestJob* job, const std::function<void(const std::atomic<bool>&)>& work);
    // Reads node's folder on a worker: its subfolders, the shown children
    // that are not listed, and with lookAhead the level below.
    bool ReadLevel(platform::TLatestJob* job, TDirTreeNode* node, const QString& path, bool lookAhead,
                   TListed& out);
    // Whether path names a folder, found on a worker.
    bool FolderThere(platform::TLatestJob* job, const QString& path, bool& exists);
    // The path in its normal form; ".." parts are resolved on a worker.
    bool Normalized(const QString& path, QString& out, platform::TLatestJob* job);
    // False when the read was superseded or the node went meanwhile.
    bool ReadSubDirs(TDirTreeNode* node, const QString& path, bool lookAhead, platform::TLatestJob* job);
    void TakeRead(TDirTreeNode* node, const QString& path, const TListed& listed, bool lookAhead);
    bool SyncChildren(TDirTreeNode* node, const QString& path, platform::TLatestJob* job);
    void TakeSync(TDirTreeNode* node, const QString& path, const TListed& listed);
    bool ExpandNode(TDirTreeNode* node, platform::TLatestJob* job);
    // The node of path as far as the tree has it without reading.
    TDirTreeNode* KnownPathNode(const QString& path) const;
    // Gives an unread node a placeholder child exactly when has.
    void Probe(TDirTreeNode* node, bool has);
    // The look-ahead of a node's unprobed children, from what was read.
    void ProbeChildren(TDirTreeNode* node, const QString& path, const TListed& listed);
    // Gives an unread node a placeholder child exactly when has.
    void ShowHasChildren(TDirTreeNode* node, bool has);
    // The look-ahead of the unprobed rows the view shows, on a worker.
    void ProbeShown();
    // Makes a node unread again; a placeholder stands for children it had.
    void Unread(TDirTreeNode* node);
    void DeleteChildren(QTreeWidgetItem* node);
    // Puts a new child at its place in the display order.
    void InsertSorted(QTreeWidgetItem* parent, TDirTreeNode* child);
    // Adds new children, sorted among themselves, at their places.
    void MergeChildren(TDirTreeNode* node, const QList<QTreeWidgetItem*>& fresh);
    // Moves one child to its place among its sorted siblings.
    void PlaceSorted(TDirTreeNode* node);
    // Reorders a node's children by the ranks given them.
    void SortByRank(QTreeWidgetItem* node);
    bool IsUnread(const QTreeWidgetItem* node) const;
    bool DriveCheck(TDirTreeNode* newNode, TDirTreeNode* oldNode);
    void Change(TDirTreeNode* node);
    void Select(TDirTreeNode* node);
    void ApplyPending();
    void Revert(const QModelIndex& to);
    bool IsAboveOrSelf(const QTreeWidgetItem* above, const QTreeWidgetItem* node) const;
    QPersistentModelIndex Persistent(QTreeWidgetItem* node) const;
    TDirTreeNode* ItemOf(const QPersistentModelIndex& index) const;
    void SetHighlight(TDirTreeNode* node, bool on);

    QPointer<TMyComputer> FComputer; // the model this window is registered with
    QPersistentModelIndex FRightClickNode;
    QPersistentModelIndex FPreviousNode;
    QPersistentModelIndex FPendingNode;
    int FPendingCount = 0;
    QBasicTimer FDeferTimer;
    int FKeyboard = 0; // inside a key press
    int FSuppress = 0; // selection changes we make ourselves
    bool FPreChecked = false;
    bool FChangeUnhooked = false;
    bool FProbing = false;
    // Reads waited for now, and the selection from before a path walk that
    // shows the deepest known node while it reads.
    int FReadsWaited = 0;
    int FWalks = 0;
    QPersistentModelIndex FWalkFrom;
    std::uint64_t FChoices = 0; // choices started: a walk that is no longer the last gives way
    // The last path made, which walking down a path extends by one name.
    mutable QPersistentModelIndex FPathNode;
    mutable QString FPathText;
    // While a path is walked: the child that is read next needs no look-ahead.
    const QTreeWidgetItem* FFindingParent = nullptr;
    QString FFindingName;
    // A node read for its expansion before the view expands it.
    const QTreeWidgetItem* FExpandReady = nullptr;
    mutable TDirTreeStats FStats;
    std::uint64_t FDiskCallsBase = 0; // the process's count at the last reset
    // A choice's reads (the chosen folder's subfolders, the levels of a
    // path walked to it) on a worker: a folder chosen meanwhile wins.
    std::unique_ptr<platform::TLatestJob> FChangeJob;
    std::vector<std::unique_ptr<platform::TLatestJob>> FProbeJobs; // looks into shown rows
    // Reads that no choice supersedes (an expansion, a sync), one job each.
    std::vector<std::unique_ptr<platform::TLatestJob>> FReadJobs;
};

// The main window's tree; it adds nothing.
class TPDirTree : public TDirTree {
    Q_OBJECT
public:
    using TDirTree::TDirTree;
};

} // namespace lumi::controls
