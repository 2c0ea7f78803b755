// The folder tree; see DirTree.h.
#include "controls/DirTree.h"

#include "controls/FileUtils.h"
#include "platform/FileSystem.h"
#include "platform/NameCompare.h"
#include "platform/NativeNames.h"
#include "platform/Paths.h"
#include "platform/ShellFileOp.h"
#include "platform/Thread.h"
#include "platform/ui/Prompt.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QSet>
#include <QStyledItemDelegate>
#include <QVarLengthArray>

#include <algorithm>
#include <cstring>

namespace lumi::controls {

// What the look-ahead knows of the file system of a folder being read: on
// one that keeps a folder's link count as 2 plus its subfolders, a subfolder
// on the same device with a count of exactly 2 has none and need not be read.
struct TLinkCounting {
    bool Counts = false;
    std::uint64_t Device = 0;
};

namespace {

constexpr int KindRole = Qt::UserRole + 1;

// Closed folder normally, open folder when selected.
QIcon FolderIcon() {
    static const QIcon icon = [] {
        QIcon i;
        const QIcon closed = DirImages().Icon(TDirImages::ClosedFolder);
        const QIcon open = DirImages().Icon(TDirImages::OpenFolder);
        for (int size : {16, 22, 32}) {
            i.addPixmap(closed.pixmap(size), QIcon::Normal);
            i.addPixmap(open.pixmap(size), QIcon::Selected);
        }
        return i;
    }();
    return icon;
}

QStringList NamesOf(const std::vector<platform::TFolderEntry>& entries) {
    QStringList names;
    names.reserve(static_cast<qsizetype>(entries.size()));
    for (const platform::TFolderEntry& e : entries)
        names << e.Name;
    return names;
}

// The disk calls made on the interface thread, which waits for each.
std::atomic<std::uint64_t> InterfaceDiskCalls{0};

void CountDiskCall() {
    if (platform::IsInterfaceThread()) InterfaceDiskCalls.fetch_add(1, std::memory_order_relaxed);
}

// The visible subfolders of a folder (links count when they lead to one),
// or only the first.
QStringList ListSubDirs(const QString& path, bool firstOnly) {
    CountDiskCall();
    // Unreadable folders simply have no children.
    return NamesOf(platform::ListFolder(path, {platform::lfFolders, firstOnly ? 1u : platform::NoLimit}));
}

bool IsFolder(const QString& path) {
    CountDiskCall();
    return DirectoryExists(path);
}

TLinkCounting LinkCountingOf(const QString& folder) {
    CountDiskCall();
    const auto st = platform::FileStatus(folder);
    if (!st) return {};
    return {platform::CountsSubfolderLinks(folder), st->Device};
}

// The name in path right after its part above, which ends at a folder
// (a root may end with the delimiter).
QString NextPathPart(const QString& path, const QString& above) {
    const qsizetype from = above.endsWith(platform::PathDelim) ? above.size() : above.size() + 1;
    const qsizetype end = path.indexOf(platform::PathDelim, from);
    return path.mid(from, end < 0 ? -1 : end - from);
}

// Whether a folder has a visible subfolder: its link count tells where the
// file system keeps it, else the folder is read up to its first subfolder.
bool HasSubDirs(const QString& path, const TLinkCounting& parent) {
    if (parent.Counts) {
        CountDiskCall();
        // Followed like the entry itself: a link to a folder shows that folder.
        const auto st = platform::FileStatus(path);
        if (st && st->IsFolder() && st->Device == parent.Device && st->Links == 2) return false;
    }
    return !ListSubDirs(path, true).isEmpty();
}

// What the tree asks of one folder's read on a worker.
struct TLevelAsk {
    QStringList Shown; // names shown below the node: those not listed are looked for
    bool LookAhead = false;
    QString Skip;           // not looked into: the folder a path is walked through
    QSet<QString> Barriers; // slow, pseudo and network roots: never looked into
};

// Runs on a worker: one folder's subfolders, the shown names it did not
// list, and the level below when it is asked for and small.
void ReadLevelNow(TDirTree::TListed& out, const QString& path, const TLevelAsk& ask,
                  const std::atomic<bool>& stop) {
    out.Names = ListSubDirs(path, false);
    out.Readable = !out.Names.isEmpty() || platform::FolderReadError(path) == 0;
    out.Asked = QSet<QString>(ask.Shown.begin(), ask.Shown.end());
    if (!ask.Shown.isEmpty()) {
        const QSet<QString> listed(out.Names.begin(), out.Names.end());
        for (const QString& name : ask.Shown) {
            if (stop.load()) return;
            if (!listed.contains(name) && IsFolder(ConcatPath(path, name))) out.Present.insert(name);
        }
    }
    if (!ask.LookAhead || out.Names.size() > TDirTree::ProbeAtOnce) return;
    const TLinkCounting counting = LinkCountingOf(path);
    for (const QString& name : out.Names) {
        if (stop.load()) return;
        const QString child = ConcatPath(path, name);
        if (name == ask.Skip || ask.Barriers.contains(child)) continue;
        out.Has.insert(name, HasSubDirs(child, counting));
    }
    out.Looked = true;
}

// A ".." part is resolved by looking at the disk.
bool HasUpParts(const QString& path) {
    return path.split(platform::PathDelim).contains(QStringLiteral(".."));
}

struct TWaitCursor {
    TWaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~TWaitCursor() { QApplication::restoreOverrideCursor(); }
};

QString Caption() {
    return QGuiApplication::applicationDisplayName();
}

// In-place editing: a drive's editor holds its volume label, and the tree
// decides what a confirmed edit becomes.
class TDirTreeDelegate : public QStyledItemDelegate {
public:
    explicit TDirTreeDelegate(TDirTree* tree) : QStyledItemDelegate(tree), FTree(tree) {}

    void setEditorData(QWidget* editor, const QModelIndex& index) const override {
        TDirTreeNode* node = FTree->NodeOf(index);
        auto* edit = qobject_cast<QLineEdit*>(editor);
        if (node && edit && node->Kind() == nkDrive && node->Drive) {
            edit->setText(node->Drive->GetVolumeLabel());
            return;
        }
        QStyledItemDelegate::setEditorData(editor, index);
        if (node && edit) edit->setText(platform::ShownName(node->Name()));
    }

    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override {
        TDirTreeNode* node = FTree->NodeOf(index);
        auto* edit = qobject_cast<QLineEdit*>(editor);
        if (!node || !edit) return;
        // What the editor showed of the name's undecodable bytes stands for them.
        QString s =
            node->Kind() == nkFolder ? platform::UnshownName(node->Name(), edit->text()) : edit->text();
        const QPersistentModelIndex keep(index);
        FTree->Edited(node, s);
        if (keep.isValid()) model->setData(keep, s, Qt::EditRole);
    }

private:
    TDirTree* FTree;
};

} // namespace

// ---- TDirTreeNode

TDirTreeNode::TDirTreeNode(TDirNodeKind kind) : QTreeWidgetItem(NodeType), FKind(kind) {
    setData(0, KindRole, int(kind));
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    if (kind != nkPlaceholder) f |= Qt::ItemIsEditable;
    setFlags(f);
}

QVariant TDirTreeNode::data(int column, int role) const {
    QVariant value = QTreeWidgetItem::data(column, role);
    if (role == Qt::DisplayRole || role == Qt::ToolTipRole || role == Qt::AccessibleTextRole)
        if (value.typeId() == QMetaType::QString) return platform::ShownName(value.toString());
    return value;
}

bool TDirTreeNode::operator<(const QTreeWidgetItem& other) const {
    if (other.type() == NodeType) {
        const auto& o = static_cast<const TDirTreeNode&>(other);
        if (RankOrder) return FRank < o.FRank;
        if (FKind == nkDrive && o.FKind == nkDrive) return Letter < o.Letter;
        if (auto* tree = qobject_cast<TDirTree*>(treeWidget()))
            return tree->CompareNames(Name(), o.Name()) < 0;
        return platform::CompareDisplayNames(Name(), o.Name()) < 0;
    }
    return platform::CompareDisplayNames(text(0), other.text(0)) < 0;
}

// ---- TDirTree

TDirTree::TDirTree(QWidget* parent)
    : QTreeWidget(parent), FChangeJob(std::make_unique<platform::TLatestJob>()) {
    setColumnCount(1);
    header()->hide();
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::EditKeyPressed);
    setUniformRowHeights(true);
    setIconSize(QSize(16, 16));
    setItemDelegate(new TDirTreeDelegate(this));
    connect(this, &QTreeWidget::itemExpanded, this, [this](QTreeWidgetItem* item) {
        if (item->type() == TDirTreeNode::NodeType) ExpandNode(static_cast<TDirTreeNode*>(item));
    });
    // A renamed node changes the paths below it.
    connect(model(), &QAbstractItemModel::dataChanged, this, [this] { FPathNode = QPersistentModelIndex(); });
    FComputer = MyComputer();
    if (FComputer) FComputer->AddClient(this);
    AddDrives();
}

TDirTree::~TDirTree() {
    if (FComputer) FComputer->RemoveClient(this);
}

TDirTreeNode* TDirTree::NodeOf(const QModelIndex& index) const {
    QTreeWidgetItem* item = itemFromIndex(index);
    return item && item->type() == TDirTreeNode::NodeType ? static_cast<TDirTreeNode*>(item) : nullptr;
}

QPersistentModelIndex TDirTree::Persistent(QTreeWidgetItem* node) const {
    return node ? QPersistentModelIndex(indexFromItem(node)) : QPersistentModelIndex();
}

TDirTreeNode* TDirTree::ItemOf(const QPersistentModelIndex& index) const {
    return index.isValid() ? NodeOf(QModelIndex(index)) : nullptr;
}

TDirTreeNode* TDirTree::Selected() const {
    QTreeWidgetItem* item = currentItem();
    return item && item->type() == TDirTreeNode::NodeType ? static_cast<TDirTreeNode*>(item) : nullptr;
}

TDirTreeNode* TDirTree::RightClickNode() const {
    return ItemOf(FRightClickNode);
}

TDirTreeNode* TDirTree::GetContextNode() const {
    if (TDirTreeNode* n = RightClickNode()) return n;
    return Selected();
}

QString TDirTree::GetDirectory() const {
    const TDirTreeNode* n = Selected();
    return n ? GetNodePath(n) : QString();
}

QString TDirTree::GetNodePath(const QTreeWidgetItem* node) const {
    if (!node || node->type() != TDirTreeNode::NodeType) return QString();
    const auto* n = static_cast<const TDirTreeNode*>(node);
    if (n->Kind() == nkPlaceholder) return n->Name();
    // Up to the drive, or to the node whose path was made last: walking
    // down a path makes each node's path from its parent's in one step.
    const QTreeWidgetItem* known = ItemOf(FPathNode);
    QVarLengthArray<const TDirTreeNode*, 32> names;
    QString path;
    for (const TDirTreeNode* at = n;;) {
        ++FStats.PathSteps;
        if (at == known) {
            path = FPathText;
            break;
        }
        if (at->Kind() == nkDrive) {
            path = at->Root;
            break;
        }
        names.append(at);
        const QTreeWidgetItem* up = at->parent();
        if (!up || up->type() != TDirTreeNode::NodeType) break;
        at = static_cast<const TDirTreeNode*>(up);
    }
    for (qsizetype i = names.size() - 1; i >= 0; --i)
        path = ConcatPath(path, names[i]->Name());
    if (n->Kind() == nkFolder && n != known) {
        FPathNode = QPersistentModelIndex(indexFromItem(n));
        FPathText = path;
    }
    return path;
}

// ---- drives

void TDirTree::AddDrives() {
    TMyComputer* computer = MyComputer();
    if (!computer) return;
    for (TDrive* d : computer->Drives()) {
        auto* node = new TDirTreeNode(nkDrive);
        addTopLevelItem(node);
        InitDriveNode(node, d);
    }
}

void TDirTree::InitDriveNode(TDirTreeNode* node, TDrive* drive) {
    node->Drive = drive;
    node->Letter = drive->Letter();
    node->DriveType = drive->DriveType();
    node->Root = drive->RootPath();
    node->setIcon(0, DirImages().Icon(drive->ImageIndex()));
    node->setText(0, drive->DisplayName());
    DeleteChildren(node);
    node->addChild(new TDirTreeNode(nkPlaceholder));
}

void TDirTree::AddDriveNode(TDrive* drive) {
    auto* node = new TDirTreeNode(nkDrive);
    int at = topLevelItemCount();
    for (int i = 0; i < topLevelItemCount(); ++i) {
        const TDirTreeNode* n = NodeOf(indexFromItem(topLevelItem(i)));
        if (n && n->Letter > drive->Letter()) {
            at = i;
            break;
        }
    }
    insertTopLevelItem(at, node);
    InitDriveNode(node, drive);
}

TDirTreeNode* TDirTree::DriveNode(const TDrive* drive) const {
    for (int i = 0; i < topLevelItemCount(); ++i) {
        TDirTreeNode* n = NodeOf(indexFromItem(topLevelItem(i)));
        if (n && n->Kind() == nkDrive && (n->Drive == drive || (drive && n->Root == drive->RootPath())))
            return n;
    }
    return nullptr;
}

void TDirTree::DriveChanged(const TDriveChangeEvent& e) {
    TDrive* drive = e.Drive();
    if (!drive) return;
    const std::uint32_t flags = e.Flags();
    if (flags & dcDriveRemoved) {
        if (TDirTreeNode* n = DriveNode(drive)) {
            n->Drive = nullptr;
            delete n;
        }
    } else if (flags & dcDriveAdded) {
        AddDriveNode(drive);
    } else if (flags & (dcMediaRemoved | dcMediaArrived)) {
        if (TDirTreeNode* n = DriveNode(drive)) {
            n->setText(0, drive->DisplayName());
            n->DriveType = drive->DriveType();
            n->setIcon(0, DirImages().Icon(drive->ImageIndex()));
        }
    }
}

// ---- reading

void TDirTree::DeleteChildren(QTreeWidgetItem* node) {
    if (node->type() == TDirTreeNode::NodeType) {
        auto* n = static_cast<TDirTreeNode*>(node);
        n->Read = false;
        n->Probed = false;
    }
    const QList<QTreeWidgetItem*> children = node->takeChildren();
    qDeleteAll(children);
}

void TDirTree::Unread(TDirTreeNode* node) {
    if (node->Read) {
        const bool had = node->childCount() > 0;
        DeleteChildren(node);
        if (had) node->addChild(new TDirTreeNode(nkPlaceholder));
    }
    node->Probed = false;
}

bool TDirTree::IsUnread(const QTreeWidgetItem* node) const {
    if (node->type() != TDirTreeNode::NodeType) return true;
    return !static_cast<const TDirTreeNode*>(node)->Read;
}

const TDirTreeStats& TDirTree::Stats() const {
    FStats.InterfaceDiskCalls = InterfaceDiskCalls.load() - FDiskCallsBase;
    return FStats;
}

void TDirTree::ResetStats() {
    FStats = {};
    FDiskCallsBase = InterfaceDiskCalls.load();
}

bool TDirTree::OffThread(platform::TLatestJob* job,
                         const std::function<void(const std::atomic<bool>&)>& work) {
    // The job belongs to the tree, so a tree that goes meanwhile supersedes it.
    platform::TLatestJob* own = nullptr;
    if (!job) {
        FReadJobs.push_back(std::make_unique<platform::TLatestJob>());
        own = job = FReadJobs.back().get();
    }
    const QPointer<TDirTree> self(this);
    ++FReadsWaited;
    const auto end = job->Run(work);
    if (end != platform::TLatestJob::jeDone || !self) {
        if (self) --FReadsWaited;
        if (self && own) std::erase_if(FReadJobs, [own](const auto& j) { return j.get() == own; });
        return false;
    }
    --FReadsWaited;
    if (own) std::erase_if(FReadJobs, [own](const auto& j) { return j.get() == own; });
    return true;
}

bool TDirTree::ReadLevel(platform::TLatestJob* job, TDirTreeNode* node, const QString& path, bool lookAhead,
                         TListed& out) {
    ++FStats.Reads;
    auto ask = std::make_shared<TLevelAsk>();
    ask->LookAhead = lookAhead;
    for (int i = 0; i < node->childCount(); ++i)
        if (const auto* child = static_cast<const TDirTreeNode*>(node->child(i)); child->Kind() == nkFolder)
            ask->Shown << child->Name();
    if (node == FFindingParent) {
        ask->Skip = FFindingName;
        if (!ask->Shown.contains(FFindingName)) ask->Shown << FFindingName;
    }
    if (lookAhead)
        if (TMyComputer* computer = MyComputer()) ask->Barriers = computer->LookAheadBarriers();
    auto result = std::make_shared<TListed>();
    if (!OffThread(job, [path, ask, result](const std::atomic<bool>& stop) {
            ReadLevelNow(*result, path, *ask, stop);
        }))
        return false;
    out = std::move(*result);
    return true;
}

bool TDirTree::FolderThere(platform::TLatestJob* job, const QString& path, bool& exists) {
    auto found = std::make_shared<std::atomic<bool>>(false);
    if (!OffThread(job, [path, found](const std::atomic<bool>&) { found->store(IsFolder(path)); }))
        return false;
    exists = found->load();
    return true;
}

bool TDirTree::Normalized(const QString& path, QString& out, platform::TLatestJob* job) {
    if (!HasUpParts(path)) {
        out = platform::NormalizePath(path);
        return true;
    }
    auto result = std::make_shared<QString>();
    if (!OffThread(job,
                   [path, result](const std::atomic<bool>&) { *result = platform::NormalizePath(path); }))
        return false;
    out = *result;
    return true;
}

int TDirTree::CompareNames(const QString& a, const QString& b) const {
    ++FStats.Comparisons;
    return platform::CompareDisplayNames(a, b);
}

void TDirTree::Probe(TDirTreeNode* node, bool has) {
    if (node->Read || node->Kind() != nkFolder) return;
    ++FStats.Probes;
    node->Probed = true;
    ShowHasChildren(node, has);
}

void TDirTree::ShowHasChildren(TDirTreeNode* node, bool has) {
    if (has == (node->childCount() > 0)) return;
    if (has) {
        node->addChild(new TDirTreeNode(nkPlaceholder));
    } else {
        const QList<QTreeWidgetItem*> children = node->takeChildren();
        qDeleteAll(children);
    }
}

void TDirTree::ProbeChildren(TDirTreeNode* node, const QString& path, const TListed& listed) {
    // Looked into as they are shown when they are many.
    if (node->childCount() > ProbeAtOnce || !listed.Looked) return;
    TMyComputer* computer = MyComputer();
    for (int i = 0; i < node->childCount(); ++i) {
        auto* child = static_cast<TDirTreeNode*>(node->child(i));
        if (child->Kind() != nkFolder || child->Read || child->Probed) continue;
        // The folder a path is walked through is read next anyway.
        if (node == FFindingParent && child->Name() == FFindingName) continue;
        // Slow, pseudo and network roots are not looked into: they just show a button.
        if (computer && computer->IsLookAheadBarrier(ConcatPath(path, child->Name()))) {
            Probe(child, true);
            continue;
        }
        const auto has = listed.Has.constFind(child->Name());
        if (has != listed.Has.cend()) Probe(child, *has);
    }
}

void TDirTree::ProbeShown() {
    if (FProbing || !isVisible()) return;
    FProbing = true;
    QList<QPersistentModelIndex> rows;
    const int bottom = viewport()->height();
    for (QModelIndex i = indexAt(QPoint(0, 0)); i.isValid(); i = indexBelow(i)) {
        if (visualRect(i).top() > bottom) break;
        if (const TDirTreeNode* n = NodeOf(i); n && n->Kind() == nkFolder && !n->Read && !n->Probed)
            rows << QPersistentModelIndex(i);
    }
    // Painting never waits for the disk: the rows are looked into on a
    // worker and get their buttons when it is done.
    struct TLook {
        QPersistentModelIndex Row;
        QString Path;
        QString ParentPath;
        bool Has = false;
    };
    auto looks = std::make_shared<std::vector<TLook>>();
    TMyComputer* computer = MyComputer();
    const QTreeWidgetItem* parent = nullptr;
    QString parentPath;
    for (const QPersistentModelIndex& row : rows) {
        TDirTreeNode* n = ItemOf(row);
        if (!n || n->Probed || n->Read) continue;
        if (n->parent() != parent) {
            parent = n->parent();
            parentPath = GetNodePath(parent);
        }
        const QString path = ConcatPath(parentPath, n->Name());
        ++FStats.Probes;
        n->Probed = true;
        // Slow, pseudo and network roots are not looked into: they just show a button.
        if (computer && computer->IsLookAheadBarrier(path))
            ShowHasChildren(n, true);
        else
            looks->push_back({row, path, parentPath});
    }
    FProbing = false;
    if (looks->empty()) return;
    auto job = std::make_unique<platform::TLatestJob>();
    platform::TLatestJob* started = job.get();
    FProbeJobs.push_back(std::move(job));
    started->Start(
        [looks](const std::atomic<bool>& stop) {
            QString counted;
            TLinkCounting counting;
            for (TLook& look : *looks) {
                if (stop.load()) return;
                if (look.ParentPath != counted) {
                    counted = look.ParentPath;
                    counting = LinkCountingOf(counted);
                }
                look.Has = HasSubDirs(look.Path, counting);
            }
        },
        this,
        [this, looks, started](bool ok) {
            if (ok)
                for (const TLook& look : *looks)
                    if (TDirTreeNode* n = ItemOf(look.Row); n && n->Kind() == nkFolder && !n->Read)
                        ShowHasChildren(n, look.Has);
            std::erase_if(FProbeJobs, [started](const auto& j) { return j.get() == started; });
        });
}

void TDirTree::paintEvent(QPaintEvent* e) {
    // Rows shown for the first time get their expand buttons right first.
    ProbeShown();
    QTreeWidget::paintEvent(e);
}

void TDirTree::ReadSubDirs(TDirTreeNode* node, bool lookAhead) {
    if (!node) return;
    ReadSubDirs(node, GetNodePath(node), lookAhead, nullptr);
}

bool TDirTree::ReadSubDirs(TDirTreeNode* node, const QString& path, bool lookAhead,
                           platform::TLatestJob* job) {
    const QPersistentModelIndex keep = Persistent(node);
    TListed listed;
    if (!ReadLevel(job, node, path, lookAhead, listed)) return false;
    node = ItemOf(keep);
    if (!node) return false;
    TakeRead(node, path, listed, lookAhead);
    return true;
}

void TDirTree::TakeRead(TDirTreeNode* node, const QString& path, const TListed& listed, bool lookAhead) {
    TWaitCursor wait;
    DeleteChildren(node);
    QStringList names = listed.Names;
    FStats.Comparisons += platform::SortDisplayNames(names);
    QList<QTreeWidgetItem*> children;
    children.reserve(names.size());
    const QIcon icon = FolderIcon();
    for (const QString& name : names) {
        auto* child = new TDirTreeNode(nkFolder);
        child->setText(0, name);
        child->setIcon(0, icon);
        children << child;
    }
    node->addChildren(children);
    // A folder that cannot be read is tried again next time.
    node->Read = listed.Readable;
    if (lookAhead) ProbeChildren(node, path, listed);
}

void TDirTree::CheckChildren(TDirTreeNode* node) {
    if (!node || node->Read) return;
    if (node->Kind() == nkDrive && node->DriveType == platform::dtRemovable) {
        if (node->childCount() == 0) node->addChild(new TDirTreeNode(nkPlaceholder));
        return;
    }
    DeleteChildren(node);
    if (node->Kind() == nkFolder || node->Kind() == nkDrive) ReadSubDirs(node, false);
}

void TDirTree::ExpandNode(TDirTreeNode* node) {
    ExpandNode(node, nullptr);
}

bool TDirTree::ExpandNode(TDirTreeNode* node, platform::TLatestJob* job) {
    if (!node || node->Kind() == nkPlaceholder || node == FExpandReady) return true;
    // A drive without its medium has nothing to show. Whether a network
    // drive answers is found by reading it on a worker: one that does not
    // keeps its placeholder meanwhile, and one that fails shows nothing.
    if (node->Kind() == nkDrive && node->DriveType != platform::dtFixed &&
        node->DriveType != platform::dtRAMDisk && (!node->Drive || !node->Drive->HasMedium())) {
        DeleteChildren(node);
        return true;
    }
    const QString path = GetNodePath(node);
    const QPersistentModelIndex keep = Persistent(node);
    if (!node->Read) {
        return ReadSubDirs(node, path, true, job);
    }
    // Folders made or deleted meanwhile come in or leave, and the level
    // below is looked into again, so the children's buttons match the disk;
    // the branch holding the selection and expanded children keep what they have.
    TListed listed;
    if (!ReadLevel(job, node, path, true, listed)) return false;
    node = ItemOf(keep);
    if (!node) return false;
    TakeSync(node, path, listed);
    node = ItemOf(keep);
    if (!node) return false;
    const QTreeWidgetItem* holder = nullptr;
    for (const QTreeWidgetItem* n = currentItem(); n; n = n->parent())
        if (n->parent() == node) {
            holder = n;
            break;
        }
    // By row, not by item: finding an item's row may search its siblings.
    const QModelIndex parentIndex = indexFromItem(node);
    for (int i = 0; i < node->childCount(); ++i) {
        auto* child = static_cast<TDirTreeNode*>(node->child(i));
        if (child == holder || child->Kind() != nkFolder || isExpanded(model()->index(i, 0, parentIndex)) ||
            (node == FFindingParent && child->Name() == FFindingName))
            continue;
        Unread(child);
    }
    ProbeChildren(node, path, listed);
    return true;
}

void TDirTree::RefreshNode(TDirTreeNode* node) {
    if (!node) return;
    DeleteChildren(node);
    CheckChildren(node);
}

void TDirTree::InsertSorted(QTreeWidgetItem* parent, TDirTreeNode* child) {
    // Siblings are in display order: the place is found by halving.
    int low = 0, high = parent->childCount();
    while (low < high) {
        const int mid = low + (high - low) / 2;
        if (*parent->child(mid) < *child)
            low = mid + 1;
        else
            high = mid;
    }
    parent->insertChild(low, child);
}

void TDirTree::SortByRank(QTreeWidgetItem* node) {
    // The view's model moves the rows and every index kept on them
    // (selection, expanded rows) along.
    TDirTreeNode::RankOrder = true;
    node->sortChildren(0, Qt::AscendingOrder);
    TDirTreeNode::RankOrder = false;
}

void TDirTree::MergeChildren(TDirTreeNode* node, const QList<QTreeWidgetItem*>& fresh) {
    if (fresh.isEmpty()) return;
    const int old = node->childCount();
    const auto nameOf = [](const QTreeWidgetItem* item) {
        return static_cast<const TDirTreeNode*>(item)->Name();
    };
    // Appended, the model moves nothing; the order is made afterwards.
    const bool after = old == 0 || CompareNames(nameOf(node->child(old - 1)), nameOf(fresh.first())) < 0;
    node->addChildren(fresh);
    if (after) return;
    // One pass over both sorted runs gives each child its place.
    int i = 0, j = 0;
    qsizetype rank = 0;
    while (i < old || j < fresh.size()) {
        auto* a = i < old ? static_cast<TDirTreeNode*>(node->child(i)) : nullptr;
        auto* b = j < fresh.size() ? static_cast<TDirTreeNode*>(fresh[j]) : nullptr;
        if (a && (!b || CompareNames(a->Name(), b->Name()) < 0)) {
            a->FRank = rank++;
            ++i;
        } else {
            b->FRank = rank++;
            ++j;
        }
    }
    SortByRank(node);
}

void TDirTree::PlaceSorted(TDirTreeNode* node) {
    QTreeWidgetItem* parent = node->parent();
    if (!parent) {
        sortItems(0, Qt::AscendingOrder);
        return;
    }
    // The others keep their order; the node goes where the halving puts it.
    const int count = parent->childCount();
    const int self = parent->indexOfChild(node);
    const auto other = [&](int k) { return static_cast<TDirTreeNode*>(parent->child(k < self ? k : k + 1)); };
    int low = 0, high = count - 1;
    while (low < high) {
        const int mid = low + (high - low) / 2;
        if (*other(mid) < *node)
            low = mid + 1;
        else
            high = mid;
    }
    if (low == self) return;
    for (int k = 0; k < count - 1; ++k)
        other(k)->FRank = k < low ? 2 * k : 2 * k + 2;
    node->FRank = 2 * low + 1;
    SortByRank(parent);
}

void TDirTree::SyncChildren(TDirTreeNode* node) {
    if (!node) return;
    SyncChildren(node, GetNodePath(node), nullptr);
}

bool TDirTree::SyncChildren(TDirTreeNode* node, const QString& path, platform::TLatestJob* job) {
    if (!node || node->Kind() == nkPlaceholder || !node->Read) return true;
    const QPersistentModelIndex keep = Persistent(node);
    TListed listed;
    if (!ReadLevel(job, node, path, false, listed)) return false;
    node = ItemOf(keep);
    if (!node) return false;
    TakeSync(node, path, listed);
    return true;
}

void TDirTree::TakeSync(TDirTreeNode* node, const QString& path, const TListed& read) {
    if (node->Kind() == nkPlaceholder || !node->Read) return;
    const QStringList& names = read.Names;
    // An empty answer from a folder that cannot be read says nothing of
    // what it holds.
    if (!read.Readable) return;
    const QSet<QString> listed(names.begin(), names.end());
    // By the node's own name: its text shows U+FFFD for undecodable bytes. A
    // hidden folder chosen by path is not listed but still there; a node
    // made after the read is left alone.
    const auto isGone = [&](const TDirTreeNode* child) {
        return !listed.contains(child->Name()) && !read.Present.contains(child->Name()) &&
               read.Asked.contains(child->Name());
    };
    const QPersistentModelIndex keep = Persistent(node);
    // The selection leaves a folder that went away first. That folder change
    // syncs this very node on its way, so what is shown here is taken only
    // afterwards: rows and names taken before it would delete the wrong
    // nodes and add some twice.
    if (const QTreeWidgetItem* current = currentItem()) {
        for (int i = 0; i < node->childCount(); ++i) {
            const auto* child = static_cast<TDirTreeNode*>(node->child(i));
            if (IsAboveOrSelf(child, current)) {
                if (isGone(child)) Select(node);
                break;
            }
        }
        if (!ItemOf(keep)) return;
    }
    QSet<QString> shown;
    shown.reserve(node->childCount());
    const QTreeWidgetItem* current = currentItem();
    QList<int> gone; // rows, ascending
    for (int i = 0; i < node->childCount(); ++i) {
        auto* child = static_cast<TDirTreeNode*>(node->child(i));
        shown.insert(child->Name());
        if (isGone(child)) gone << i;
    }
    if (!gone.isEmpty()) {
        // The selection may have gone elsewhere (a drive that is not ready).
        QList<QTreeWidgetItem*> doomed;
        for (int row : gone)
            doomed << node->child(row);
        current = currentItem();
        // From the last row up, so no row before is moved or searched for.
        for (qsizetype k = doomed.size() - 1; k >= 0; --k) {
            if (!ItemOf(keep)) return;
            if (current && IsAboveOrSelf(doomed[k], current)) continue;
            const int row = gone[k];
            if (row < node->childCount() && node->child(row) == doomed[k]) delete node->takeChild(row);
        }
    }
    if (!ItemOf(keep)) return;
    QStringList added;
    for (const QString& name : names)
        if (!shown.contains(name)) added << name;
    if (added.isEmpty()) return;
    FStats.Comparisons += platform::SortDisplayNames(added);
    QList<QTreeWidgetItem*> fresh;
    fresh.reserve(added.size());
    const QIcon icon = FolderIcon();
    for (const QString& name : added) {
        auto* child = new TDirTreeNode(nkFolder);
        child->setText(0, name);
        child->setIcon(0, icon);
        fresh << child;
    }
    // Their expand buttons are looked for as they are shown.
    MergeChildren(node, fresh);
}

TDirTreeNode* TDirTree::DriveNodeOf(const QString& path) const {
    // The longest matching root, so nested mounts are reached through their
    // own drive node.
    TDirTreeNode* node = nullptr;
    for (int i = 0; i < topLevelItemCount(); ++i) {
        TDirTreeNode* n = NodeOf(indexFromItem(topLevelItem(i)));
        if (n && platform::PathIsWithin(path, n->Root) && (!node || n->Root.size() > node->Root.size()))
            node = n;
    }
    return node;
}

void TDirTree::SyncPath(const QString& folder) {
    const QPointer<TDirTree> self(this);
    QString p;
    if (!Normalized(folder, p, nullptr) || p.isEmpty()) return;
    TDirTreeNode* node = DriveNodeOf(p);
    QString nodePath = node ? node->Root : QString();
    while (node && node->Read) {
        if (nodePath == p) return;
        const QString name = NextPathPart(p, nodePath);
        TDirTreeNode* next = nullptr;
        for (int i = 0; i < node->childCount() && !next; ++i) {
            auto* child = static_cast<TDirTreeNode*>(node->child(i));
            ++FStats.Comparisons;
            if (child->Kind() == nkFolder && child->Name() == name) next = child;
        }
        if (!next) {
            SyncChildren(node, nodePath, nullptr);
            return;
        }
        node = next;
        nodePath = ConcatPath(nodePath, name);
    }
    // An unread folder on the way may have had no subfolders before.
    if (node && node->Kind() == nkFolder) {
        const QString parentPath = GetNodePath(node->parent());
        const QPersistentModelIndex keep = Persistent(node);
        TMyComputer* computer = MyComputer();
        // Slow, pseudo and network roots are not looked into: they just show a button.
        auto has = std::make_shared<std::atomic<bool>>(true);
        if (!(computer && computer->IsLookAheadBarrier(nodePath)) &&
            !OffThread(nullptr, [has, nodePath, parentPath](const std::atomic<bool>&) {
                has->store(HasSubDirs(nodePath, LinkCountingOf(parentPath)));
            }))
            return;
        node = ItemOf(keep);
        if (!node) return;
        Unread(node);
        Probe(node, has->load());
    }
}

bool TDirTree::RefreshSelection() {
    const QPointer<TDirTree> self(this);
    TDirTreeNode* selected = Selected();
    if (!selected) return false;
    const QPersistentModelIndex keepSelected = Persistent(selected);
    // Which folders of the branch are gone, looked at on a worker from the
    // selection up to the first that is still there.
    QStringList paths;
    QList<QPersistentModelIndex> nodes;
    for (TDirTreeNode* n = selected; n->Kind() == nkFolder && n->parent();
         n = static_cast<TDirTreeNode*>(n->parent())) {
        paths << GetNodePath(n);
        nodes << Persistent(n);
    }
    auto missing = std::make_shared<std::atomic<int>>(0);
    if (!OffThread(nullptr, [paths, missing](const std::atomic<bool>& stop) {
            for (const QString& path : paths) {
                if (stop.load() || IsFolder(path)) return;
                missing->fetch_add(1);
            }
        }))
        return false;
    // Chosen elsewhere meanwhile: that choice reported its own change.
    if (!ItemOf(keepSelected) || currentItem() != ItemOf(keepSelected)) return true;
    if (missing->load() > 0) {
        TDirTreeNode* gone = ItemOf(nodes[missing->load() - 1]);
        auto* node = gone && gone->parent() ? static_cast<TDirTreeNode*>(gone->parent()) : nullptr;
        if (!node) return false;
        // Syncing the nearest existing parent moves the selection there.
        SyncChildren(node, GetNodePath(node), nullptr);
        return self && currentItem() != ItemOf(keepSelected);
    }
    // The branch from the drive down, each folder's path made from its parent's.
    QList<QPersistentModelIndex> branch;
    for (QTreeWidgetItem* n = selected; n; n = n->parent())
        branch.prepend(Persistent(n));
    QString path;
    for (const QPersistentModelIndex& at : branch) {
        TDirTreeNode* n = ItemOf(at);
        if (!n) break;
        path = n->Kind() == nkDrive ? n->Root : ConcatPath(path, n->Name());
        if (!SyncChildren(n, path, nullptr) && !self) return false;
    }
    return currentItem() != ItemOf(keepSelected);
}

// ---- finding and setting paths

TDirTreeNode* TDirTree::KnownPathNode(const QString& path) const {
    TDirTreeNode* node = DriveNodeOf(path);
    QString nodePath = node ? node->Root : QString();
    while (node && nodePath != path) {
        const QString name = NextPathPart(path, nodePath);
        TDirTreeNode* next = nullptr;
        for (int i = 0; i < node->childCount() && !next; ++i) {
            auto* child = static_cast<TDirTreeNode*>(node->child(i));
            ++FStats.Comparisons;
            if (child->Kind() == nkFolder && child->Name() == name) next = child;
        }
        if (!next) break;
        node = next;
        nodePath = ConcatPath(nodePath, name);
    }
    return node;
}

TDirTreeNode* TDirTree::FindPathNode(const QString& path) {
    const QPointer<TDirTree> self(this);
    QString p;
    if (!Normalized(path, p, FChangeJob.get()) || p.isEmpty()) return nullptr;
    TDirTreeNode* node = DriveNodeOf(p);
    // Down the path one name at a time, each node's path made from its
    // parent's, so a deep folder costs its depth. Each level is read on a
    // worker as a choice: a folder chosen meanwhile wins, and the walk ends.
    QString nodePath = node ? node->Root : QString();
    while (node) {
        if (nodePath == p) return node;
        const QString name = NextPathPart(p, nodePath);
        const QPersistentModelIndex keep = Persistent(node);
        FFindingParent = node;
        FFindingName = name;
        bool read = true;
        if (!node->isExpanded()) {
            // Read (or read again) as an expansion does, but before the view
            // expands it: a level read inside the expansion would have the
            // view lay out every row above it again.
            read = ExpandNode(node, FChangeJob.get());
            if (TDirTreeNode* n = read && self ? ItemOf(keep) : nullptr; n && n->Read) {
                FExpandReady = n;
                n->setExpanded(true);
                FExpandReady = nullptr;
            }
        } else if (!node->Read) {
            read = ReadSubDirs(node, nodePath, true, FChangeJob.get());
        }
        if (!self) return nullptr;
        FFindingParent = nullptr;
        FFindingName.clear();
        if (!read) return nullptr;
        node = ItemOf(keep);
        if (!node || !node->Read) return nullptr;
        TDirTreeNode* next = nullptr;
        for (int i = 0; i < node->childCount() && !next; ++i) {
            auto* child = static_cast<TDirTreeNode*>(node->child(i));
            ++FStats.Comparisons;
            if (child->Kind() == nkFolder && child->Name() == name) next = child;
        }
        node = next;
        nodePath = ConcatPath(nodePath, name);
    }
    return nullptr;
}

bool TDirTree::AddFolderNode(const QString& path, bool select) {
    const QPointer<TDirTree> self(this);
    const std::uint64_t choice = FChoices;
    QString p;
    if (!Normalized(path, p, FChangeJob.get())) return false;
    const QString parentPath = platform::ParentPath(p);
    if (parentPath.isEmpty() || parentPath == p) return false;
    TDirTreeNode* parent = FindPathNode(parentPath);
    if (!self || FChoices != choice) return false;
    // A folder inside a hidden one: its hidden ancestors get nodes first.
    bool exists = false;
    if (!parent) {
        if (!FolderThere(FChangeJob.get(), parentPath, exists) || FChoices != choice) return false;
        if (exists && AddFolderNode(parentPath, false)) parent = FindPathNode(parentPath);
        if (!self || FChoices != choice) return false;
    }
    if (!parent) return false;
    // Read the parent first, so the node added by hand is not lost when the
    // parent is read later; a folder that is listed after all needs no node.
    const QString name = platform::LastPathPart(p);
    if (!parent->Read) {
        const QPersistentModelIndex keep = Persistent(parent);
        if (!ReadSubDirs(parent, parentPath, true, FChangeJob.get()) || FChoices != choice) return false;
        parent = ItemOf(keep);
        if (!parent) return false;
    }
    for (int i = 0; i < parent->childCount(); ++i)
        if (parent->child(i)->type() == TDirTreeNode::NodeType &&
            static_cast<TDirTreeNode*>(parent->child(i))->Name() == name) {
            if (select) Select(static_cast<TDirTreeNode*>(parent->child(i)));
            return false;
        }
    auto* node = new TDirTreeNode(nkFolder);
    node->setText(0, name);
    node->setIcon(0, FolderIcon());
    InsertSorted(parent, node);
    if (select) Select(node);
    return true;
}

void TDirTree::SetDirectory(const QString& path) {
    const QPointer<TDirTree> self(this);
    // Resolving ".." supersedes a walk under way.
    if (HasUpParts(path)) ++FChoices;
    QString p;
    if (!Normalized(path, p, FChangeJob.get()) || !self || p.isEmpty() || p == GetDirectory()) return;
    const std::uint64_t choice = ++FChoices;
    // The deepest node the tree has on the way is shown at once while the
    // levels below it are read; the selection from before stands for the
    // choice until the folder is found (or not).
    const QPersistentModelIndex from = FWalks > 0 ? FWalkFrom : Persistent(currentItem());
    if (FWalks++ == 0) FWalkFrom = from;
    TDirTreeNode* known = KnownPathNode(p);
    // A drive that may not be ready is asked about before it is shown.
    const bool asks =
        known && known->Kind() == nkDrive && known->DriveType != platform::dtFixed && GetNodePath(known) == p;
    if (known && !asks) {
        const QPersistentModelIndex shown = Persistent(known);
        const bool moved = known != currentItem();
        if (moved) {
            // Scrolled to after the event: scrolling to a node in a collapsed
            // branch opens the branch, which reads it.
            const bool scroll = hasAutoScroll();
            setAutoScroll(false);
            ++FSuppress;
            setCurrentItem(known);
            --FSuppress;
            setAutoScroll(scroll);
        }
        if (OnDirChoosing) OnDirChoosing(this);
        if (!self) return;
        if (TDirTreeNode* n = moved && isVisible() && choice == FChoices ? ItemOf(shown) : nullptr) {
            scrollToItem(n);
            if (!self) return;
        }
    }
    TDirTreeNode* node = nullptr;
    bool exists = false;
    if (choice == FChoices) node = FindPathNode(p);
    if (self && !node && choice == FChoices && FolderThere(FChangeJob.get(), p, exists) && exists &&
        choice == FChoices) {
        // Hidden, or inside a hidden folder: its node is made, or it turned
        // up listed after all.
        AddFolderNode(p, false);
        if (self && choice == FChoices) node = FindPathNode(p);
    }
    if (!self) return;
    if (--FWalks == 0) FWalkFrom = QPersistentModelIndex();
    // Another folder was chosen meanwhile: it shows its own.
    if (choice != FChoices) return;
    if (currentItem() != ItemOf(from)) Revert(from);
    if (node) Select(node);
}

// ---- selection

bool TDirTree::IsAboveOrSelf(const QTreeWidgetItem* above, const QTreeWidgetItem* node) const {
    for (const QTreeWidgetItem* n = node; n; n = n->parent())
        if (n == above) return true;
    return false;
}

bool TDirTree::DriveCheck(TDirTreeNode* newNode, TDirTreeNode* oldNode) {
    if (!newNode || newNode->Kind() != nkDrive || newNode->DriveType == platform::dtFixed) return true;
    if (!oldNode || IsAboveOrSelf(newNode, oldNode)) return true;
    const QPersistentModelIndex keep = Persistent(newNode);
    for (;;) {
        TDirTreeNode* n = ItemOf(keep);
        if (!n) return false;
        if (DriveReady(n->Root)) return true;
        const QString text = QStringLiteral("Auf Laufwerk ") + n->Root +
                             QStringLiteral(" kann nicht zugriffen werden.\nDas Gerät ist nicht bereit.");
        const auto answer =
            platform::Prompt::Show(this, text, Caption(), QMessageBox::Critical,
                                   QMessageBox::Retry | QMessageBox::Cancel, QMessageBox::Retry);
        if (answer != QMessageBox::Retry) return false;
    }
}

void TDirTree::Change(TDirTreeNode* node) {
    if (!node) node = Selected();
    if (!node || node->Kind() == nkPlaceholder) return;
    ++FChoices;
    if (OnDirChoosing) OnDirChoosing(this);
    // The listing waits for the disk on a worker, so the window answers
    // while a slow or stopped share does not.
    const QPersistentModelIndex keep = Persistent(node);
    const QString path = GetNodePath(node);
    TListed listed;
    // Another folder chosen meanwhile has its own change.
    if (!ReadLevel(FChangeJob.get(), node, path, false, listed)) return;
    node = ItemOf(keep);
    if (!node || node != Selected()) return;
    // A folder chosen again shows the subfolders made since it was read.
    if (IsUnread(node))
        TakeRead(node, path, listed, false);
    else
        TakeSync(node, path, listed);
    if (OnDirChange) OnDirChange(this);
}

void TDirTree::Select(TDirTreeNode* node) {
    if (!node || node == currentItem()) return;
    if (FPendingCount == 0) {
        if (!DriveCheck(node, Selected())) return;
        FPreChecked = true;
    }
    setCurrentItem(node);
    FPreChecked = false;
}

void TDirTree::Revert(const QModelIndex& to) {
    ++FSuppress;
    if (to.isValid())
        setCurrentIndex(to);
    else
        setCurrentItem(nullptr);
    --FSuppress;
}

void TDirTree::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
    QTreeWidget::currentChanged(current, previous);
    if (FSuppress || FChangeUnhooked) return;
    // A move of the user's (or any selection) is a newer choice than a walk under way.
    ++FChoices;
    TDirTreeNode* node = NodeOf(current);
    if (FKeyboard) {
        // Applied only once the moves have settled.
        FPendingNode = QPersistentModelIndex(current);
        if (++FPendingCount == 1) {
            FPreviousNode = QPersistentModelIndex(previous);
            FDeferTimer.start(DeferralMs, this);
        }
        return;
    }
    if (FPendingCount > 0) {
        FDeferTimer.stop();
        FPendingNode = QPersistentModelIndex(current);
        FPendingCount = 0;
        ApplyPending();
        return;
    }
    if (!FPreChecked && !DriveCheck(node, NodeOf(previous))) {
        Revert(previous);
        return;
    }
    FPreChecked = false;
    Change(node);
}

void TDirTree::ApplyPending() {
    TDirTreeNode* node = ItemOf(FPendingNode);
    TDirTreeNode* previous = ItemOf(FPreviousNode);
    FPendingNode = QPersistentModelIndex();
    if (!node) return; // the node went away meanwhile
    if (DriveCheck(node, previous)) {
        Change(node);
    } else if (previous) {
        Revert(indexFromItem(previous));
    }
    FPreviousNode = QPersistentModelIndex();
}

void TDirTree::timerEvent(QTimerEvent* e) {
    if (e->timerId() != FDeferTimer.timerId()) {
        QTreeWidget::timerEvent(e);
        return;
    }
    if (FPendingCount <= 0) return;
    if (--FPendingCount == 0) {
        FDeferTimer.stop();
        ApplyPending();
    }
}

void TDirTree::keyPressEvent(QKeyEvent* e) {
    if (e->key() == Qt::Key_Menu) FRightClickNode = QPersistentModelIndex();
    ++FKeyboard;
    QTreeWidget::keyPressEvent(e);
    --FKeyboard;
}

void TDirTree::mousePressEvent(QMouseEvent* e) {
    const QModelIndex index = indexAt(e->position().toPoint());
    TDirTreeNode* node = NodeOf(index);
    // A click on a drive label is checked before the selection moves; a click
    // on the expand button leaves the selection alone anyway.
    if (e->button() == Qt::LeftButton && node && node != currentItem() && FPendingCount == 0 &&
        visualRect(index).contains(e->position().toPoint())) {
        if (!DriveCheck(node, Selected())) {
            e->accept();
            return;
        }
        FPreChecked = true;
    }
    QTreeWidget::mousePressEvent(e);
    FPreChecked = false;
}

void TDirTree::SetHighlight(TDirTreeNode* node, bool on) {
    if (!node) return;
    if (on) {
        node->setBackground(0, palette().brush(QPalette::Highlight));
        node->setForeground(0, palette().brush(QPalette::HighlightedText));
    } else {
        node->setData(0, Qt::BackgroundRole, QVariant());
        node->setData(0, Qt::ForegroundRole, QVariant());
    }
}

bool TDirTree::viewportEvent(QEvent* e) {
    if (e->type() != QEvent::ContextMenu) return QTreeWidget::viewportEvent(e);
    auto* menu = static_cast<QContextMenuEvent*>(e);
    FRightClickNode = menu->reason() == QContextMenuEvent::Mouse ? QPersistentModelIndex(indexAt(menu->pos()))
                                                                 : QPersistentModelIndex();
    // The node shows as a drop target while its menu is open.
    const QPersistentModelIndex shown = FRightClickNode;
    SetHighlight(ItemOf(shown), true);
    const bool result = QTreeWidget::viewportEvent(e);
    SetHighlight(ItemOf(shown), false);
    return result;
}

// ---- editing, new folders, deleting

void TDirTree::EditNode(TDirTreeNode* node) {
    if (!node || node->Kind() == nkPlaceholder) return;
    scrollToItem(node);
    editItem(node, 0);
}

void TDirTree::Edited(TDirTreeNode* node, QString& s) {
    if (node->Kind() == nkDrive) {
        if (node->Drive) {
            node->Drive->SetVolumeLabel(s);
            s = node->Drive->DisplayName();
        } else {
            s = node->Name();
        }
        return;
    }
    if (node->Kind() != nkFolder) return;
    const QString old = node->Name();
    if (s == old) return;
    if (HasIllegalChars(s)) {
        platform::Prompt::Show(
            this, QStringLiteral("Ein Dateiname darf keines der folgenden Zeichen enthalten:\n\\/:?\"<>|"),
            Caption(), QMessageBox::Critical);
        s = old;
        Post(dtcEditAgain, node);
        return;
    }
    if (!IsAcceptableName(s)) {
        s = old;
        Post(dtcEditAgain, node);
        return;
    }
    const QString parentPath = GetNodePath(node->parent());
    const QString oldPath = GetNodePath(node);
    const QPersistentModelIndex keep = Persistent(node);
    const auto result =
        platform::ShellFileOperation(platform::foRename, {oldPath}, {ConcatPath(parentPath, s)},
                                     platform::fofSilent | platform::fofAllowUndo, this);
    node = ItemOf(keep);
    if (!node) return;
    if (result != platform::frDone) {
        s = old;
        Post(dtcEditAgain, node);
        return;
    }
    node->setText(0, s);
    const QTreeWidgetItem* selected = currentItem();
    Post(selected && IsAboveOrSelf(node, selected) ? dtcRenamed : dtcResort, node);
}

QString TDirTree::NewFolderName(const QString& folder) {
    const QString base = QStringLiteral("Neuer Ordner");
    if (!DirectoryExists(ConcatPath(folder, base))) return base;
    for (int n = 1;; ++n) {
        const QString name = QStringLiteral("%1 (%2)").arg(base).arg(n);
        if (!DirectoryExists(ConcatPath(folder, name))) return name;
    }
}

void TDirTree::NewFolder(TDirTreeNode* parent) {
    if (!parent || parent->Kind() == nkPlaceholder) return;
    const QPointer<TDirTree> self(this);
    const QPersistentModelIndex keep = Persistent(parent);
    if (!parent->Read) {
        ReadSubDirs(parent, true);
        if (!self || !(parent = ItemOf(keep))) return;
    }
    if (!parent->isExpanded()) parent->setExpanded(true);
    if (!self || !(parent = ItemOf(keep))) return;
    const QString folder = GetNodePath(parent);
    // Named and made on a worker: a share that does not answer leaves the
    // window answering.
    struct TMade {
        QString Name;
        int Error = 0;
    };
    auto made = std::make_shared<TMade>();
    if (!OffThread(nullptr, [folder, made](const std::atomic<bool>&) {
            made->Name = NewFolderName(folder);
            made->Error = platform::MakeFolder(ConcatPath(folder, made->Name), 0777);
        }))
        return;
    if (made->Error != 0) {
        platform::Prompt::Show(this, QStringLiteral("Es konnte kein Verzeichnis erstellt werden"), Caption(),
                               QMessageBox::NoIcon);
        return;
    }
    if (!(parent = ItemOf(keep))) return; // the folder stays on disk
    // A sync meanwhile (the folder monitor's report) may have brought it in.
    TDirTreeNode* node = nullptr;
    for (int i = 0; i < parent->childCount() && !node; ++i)
        if (auto* child = static_cast<TDirTreeNode*>(parent->child(i));
            child->Kind() == nkFolder && child->Name() == made->Name)
            node = child;
    const bool fresh = !node;
    if (fresh) {
        node = new TDirTreeNode(nkFolder);
        node->setIcon(0, FolderIcon());
        node->setText(0, made->Name);
        InsertSorted(parent, node);
    }
    scrollToItem(node);
    editItem(node, 0);
    if (fresh && state() != QAbstractItemView::EditingState) delete node; // the folder stays on disk
}

void TDirTree::DeleteFolder(TDirTreeNode* node) {
    if (!node || node->Kind() != nkFolder) return;
    QPersistentModelIndex reselect = Persistent(Selected());
    const QPersistentModelIndex target = Persistent(node);
    const QTreeWidgetItem* selected = currentItem();
    const bool below = selected && selected != node && IsAboveOrSelf(node, selected);
    if (below) {
        // Nothing of the selection may point into the folder while it goes.
        reselect = Persistent(node->parent());
        FChangeUnhooked = true;
        setCurrentItem(nullptr);
    }
    const QString path = GetNodePath(node);
    const auto result = platform::ShellFileOperation(
        platform::foDelete, {path}, {}, platform::fofAllowUndo | platform::fofSimpleProgress, this);
    if (result == platform::frDone && target.isValid()) Post(dtcDeleteNode, ItemOf(target));
    FChangeUnhooked = false;
    if (TDirTreeNode* n = ItemOf(reselect)) Select(n);
}

// ---- posted commands and drive messages

void TDirTree::Post(TDirTreeCommand command, QTreeWidgetItem* node) {
    if (!node) return;
    QCoreApplication::postEvent(this, new TDirTreeCmdEvent(command, Persistent(node)));
}

void TDirTree::Command(TDirTreeCmdEvent& e) {
    TDirTreeNode* node = ItemOf(e.Node);
    if (!node) return; // stale: the node was freed meanwhile
    switch (e.Command) {
    case dtcDeleteNode:
        node->Drive = nullptr;
        delete node;
        break;
    case dtcEditAgain:
        EditNode(node);
        break;
    case dtcRenamed:
        Post(dtcResort, node);
        if (OnNameChange) OnNameChange(this);
        break;
    case dtcResort:
        PlaceSorted(node);
        break;
    }
}

bool TDirTree::event(QEvent* e) {
    if (e->type() == WM_DRIVECHANGE) {
        DriveChanged(static_cast<TDriveChangeEvent&>(*e));
        return true;
    }
    if (e->type() == WM_DIRTREECMD) {
        Command(static_cast<TDirTreeCmdEvent&>(*e));
        return true;
    }
    if (e->type() == QEvent::ContextMenu &&
        static_cast<QContextMenuEvent*>(e)->reason() != QContextMenuEvent::Mouse)
        FRightClickNode = QPersistentModelIndex();
    return QTreeWidget::event(e);
}

} // namespace lumi::controls
