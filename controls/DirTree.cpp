// The folder tree; see DirTree.h.
#include "controls/DirTree.h"

#include "controls/FileUtils.h"
#include "platform/FileSystem.h"
#include "platform/NameCompare.h"
#include "platform/NativeNames.h"
#include "platform/Paths.h"
#include "platform/ShellFileOp.h"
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

// The visible subfolders of a folder (links count when they lead to one),
// or only the first.
QStringList ListSubDirs(const QString& path, bool firstOnly) {
    QStringList names;
    // Unreadable folders simply have no children.
    for (const platform::TFolderEntry& e :
         platform::ListFolder(path, {platform::lfFolders, firstOnly ? 1u : platform::NoLimit}))
        names << e.Name;
    return names;
}

TLinkCounting LinkCountingOf(const QString& folder) {
    const auto st = platform::FileStatus(folder);
    if (!st) return {};
    return {platform::CountsSubfolderLinks(folder), st->Device};
}

// Whether a folder has a visible subfolder: its link count tells where the
// file system keeps it, else the folder is read up to its first subfolder.
bool HasSubDirs(const QString& path, const TLinkCounting& parent) {
    if (parent.Counts) {
        // Followed like the entry itself: a link to a folder shows that folder.
        const auto st = platform::FileStatus(path);
        if (st && st->IsFolder() && st->Device == parent.Device && st->Links == 2) return false;
    }
    return !ListSubDirs(path, true).isEmpty();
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
        if (FKind == nkDrive && o.FKind == nkDrive) return Letter < o.Letter;
        return platform::CompareDisplayNames(Name(), o.Name()) < 0;
    }
    return platform::CompareDisplayNames(text(0), other.text(0)) < 0;
}

// ---- TDirTree

TDirTree::TDirTree(QWidget* parent) : QTreeWidget(parent) {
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
    switch (n->Kind()) {
    case nkDrive:
        return n->Root;
    case nkFolder:
        return ConcatPath(GetNodePath(n->parent()), n->Name());
    default:
        return n->Name();
    }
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
    const QList<QTreeWidgetItem*> children = node->takeChildren();
    qDeleteAll(children);
}

bool TDirTree::IsUnread(const QTreeWidgetItem* node) const {
    if (node->childCount() == 0) return true;
    const QTreeWidgetItem* first = node->child(0);
    return first->type() == TDirTreeNode::NodeType &&
           static_cast<const TDirTreeNode*>(first)->Kind() == nkPlaceholder;
}

void TDirTree::Probe(TDirTreeNode* node, const TLinkCounting& parent) {
    DeleteChildren(node);
    const QString path = GetNodePath(node);
    TMyComputer* computer = MyComputer();
    // Slow, pseudo and network roots are not looked into: they just show a button.
    if ((computer && computer->IsLookAheadBarrier(path)) || HasSubDirs(path, parent))
        node->addChild(new TDirTreeNode(nkPlaceholder));
}

void TDirTree::ReadSubDirs(TDirTreeNode* node, bool lookAhead) {
    if (!node) return;
    TWaitCursor wait;
    DeleteChildren(node);
    QStringList names = ListSubDirs(GetNodePath(node), false);
    std::sort(names.begin(), names.end(), platform::DisplayNameLess);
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
    if (lookAhead && !children.isEmpty()) {
        const TLinkCounting counting = LinkCountingOf(GetNodePath(node));
        for (QTreeWidgetItem* child : children)
            Probe(static_cast<TDirTreeNode*>(child), counting);
    }
}

void TDirTree::CheckChildren(TDirTreeNode* node) {
    if (!node) return;
    if (!IsUnread(node) && node->childCount() > 0) return;
    if (node->Kind() == nkDrive && node->DriveType == platform::dtRemovable) {
        if (node->childCount() == 0) node->addChild(new TDirTreeNode(nkPlaceholder));
        return;
    }
    DeleteChildren(node);
    if (node->Kind() == nkFolder || node->Kind() == nkDrive) ReadSubDirs(node, false);
}

void TDirTree::ExpandNode(TDirTreeNode* node) {
    if (!node || node->Kind() == nkPlaceholder) return;
    TWaitCursor wait;
    // A drive without its medium, or a network drive that does not answer, is
    // not read on this thread: it just has nothing to show.
    if (node->Kind() == nkDrive && node->DriveType != platform::dtFixed &&
        node->DriveType != platform::dtRAMDisk && !DriveReady(node->Root)) {
        DeleteChildren(node);
        return;
    }
    if (!IsUnread(node)) {
        // Folders made or deleted meanwhile come in or leave, and the level
        // below is read again, so the children's buttons match the disk;
        // the branch holding the selection keeps what it has.
        const QPersistentModelIndex keep = Persistent(node);
        SyncChildren(node);
        if (!ItemOf(keep)) return;
        const QTreeWidgetItem* current = currentItem();
        const TLinkCounting counting = LinkCountingOf(GetNodePath(node));
        for (int i = 0; i < node->childCount(); ++i) {
            auto* child = static_cast<TDirTreeNode*>(node->child(i));
            if (child->isExpanded() || (current && IsAboveOrSelf(child, current))) continue;
            Probe(child, counting);
        }
        return;
    }
    ReadSubDirs(node, true);
}

void TDirTree::RefreshNode(TDirTreeNode* node) {
    if (!node) return;
    DeleteChildren(node);
    CheckChildren(node);
}

void TDirTree::InsertSorted(QTreeWidgetItem* parent, TDirTreeNode* child) {
    int at = 0;
    while (at < parent->childCount() && *parent->child(at) < *child)
        ++at;
    parent->insertChild(at, child);
}

void TDirTree::SyncChildren(TDirTreeNode* node) {
    if (!node || node->Kind() == nkPlaceholder || IsUnread(node)) return;
    const QString path = GetNodePath(node);
    // An empty answer from a folder that cannot be read says nothing of
    // what it holds.
    if (platform::FolderReadError(path) != 0) return;
    const QStringList names = ListSubDirs(path, false);
    QSet<QString> listed(names.begin(), names.end());
    QSet<QString> shown;
    const QTreeWidgetItem* current = currentItem();
    QList<QTreeWidgetItem*> gone;
    for (int i = 0; i < node->childCount(); ++i) {
        auto* child = static_cast<TDirTreeNode*>(node->child(i));
        // By the node's own name: its text shows U+FFFD for undecodable bytes.
        shown.insert(child->Name());
        // A hidden folder chosen by path is not listed but still there.
        if (!listed.contains(child->Name()) && !DirectoryExists(GetNodePath(child))) gone << child;
    }
    if (current) {
        for (QTreeWidgetItem* child : gone)
            if (IsAboveOrSelf(child, current)) {
                Select(node);
                break;
            }
    }
    // The selection may have gone elsewhere (a drive that is not ready).
    current = currentItem();
    const QPersistentModelIndex keep = Persistent(node);
    for (QTreeWidgetItem* child : gone)
        if (!current || !IsAboveOrSelf(child, current)) delete child;
    if (!ItemOf(keep)) return;
    TLinkCounting counting;
    bool counted = false;
    for (const QString& name : names) {
        if (shown.contains(name)) continue;
        auto* child = new TDirTreeNode(nkFolder);
        child->setText(0, name);
        child->setIcon(0, FolderIcon());
        InsertSorted(node, child);
        if (!counted) {
            counting = LinkCountingOf(path);
            counted = true;
        }
        Probe(child, counting);
    }
}

bool TDirTree::RefreshSelection() {
    TDirTreeNode* selected = Selected();
    if (!selected) return false;
    TDirTreeNode* node = selected;
    while (node->Kind() == nkFolder && !DirectoryExists(GetNodePath(node)) && node->parent())
        node = static_cast<TDirTreeNode*>(node->parent());
    if (node == selected) {
        SyncChildren(node);
        return false;
    }
    // Syncing the nearest existing parent moves the selection there.
    SyncChildren(node);
    return currentItem() != selected;
}

// ---- finding and setting paths

TDirTreeNode* TDirTree::FindPathNode(const QString& path) {
    const QString p = platform::NormalizePath(path);
    if (p.isEmpty()) return nullptr;
    // Among the drives the one with the longest matching root, so nested
    // mounts are reached through their own drive node.
    TDirTreeNode* node = nullptr;
    for (int i = 0; i < topLevelItemCount(); ++i) {
        TDirTreeNode* n = NodeOf(indexFromItem(topLevelItem(i)));
        if (n && platform::PathIsWithin(p, GetNodePath(n)) &&
            (!node || GetNodePath(n).size() > GetNodePath(node).size()))
            node = n;
    }
    while (node) {
        const QString nodePath = GetNodePath(node);
        if (nodePath == p) return node;
        if (IsUnread(node)) {
            if (node->childCount() > 0)
                node->setExpanded(true); // reads it through ExpandNode
            else
                ReadSubDirs(node, true); // a node never read yet, e.g. one added by hand
        }
        if (IsUnread(node)) return nullptr;
        if (!node->isExpanded()) node->setExpanded(true);
        TDirTreeNode* next = nullptr;
        for (int i = 0; i < node->childCount() && !next; ++i) {
            auto* child = static_cast<TDirTreeNode*>(node->child(i));
            if (child->Kind() != nkPlaceholder && platform::PathIsWithin(p, GetNodePath(child))) next = child;
        }
        node = next;
    }
    return nullptr;
}

bool TDirTree::AddFolderNode(const QString& path, bool select) {
    const QString p = platform::NormalizePath(path);
    const QString parentPath = platform::ParentPath(p);
    if (parentPath.isEmpty() || parentPath == p) return false;
    TDirTreeNode* parent = FindPathNode(parentPath);
    // A folder inside a hidden one: its hidden ancestors get nodes first.
    if (!parent && DirectoryExists(parentPath) && AddFolderNode(parentPath, false))
        parent = FindPathNode(parentPath);
    if (!parent) return false;
    // Read the parent first, so the node added by hand is not lost when the
    // parent is read later; a folder that is listed after all needs no node.
    const QString name = platform::LastPathPart(p);
    if (IsUnread(parent)) ReadSubDirs(parent, true);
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
    const QString p = platform::NormalizePath(path);
    if (p.isEmpty() || p == GetDirectory()) return;
    TDirTreeNode* node = FindPathNode(p);
    if (!node && DirectoryExists(p)) {
        AddFolderNode(p, true);
        node = FindPathNode(p);
    }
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
    if (IsUnread(node)) ReadSubDirs(node, false);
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
    if (IsUnread(parent)) ReadSubDirs(parent, true);
    if (!parent->isExpanded()) parent->setExpanded(true);
    const QString folder = GetNodePath(parent);
    auto* node = new TDirTreeNode(nkFolder);
    node->setIcon(0, FolderIcon());
    node->setText(0, NewFolderName(folder));
    InsertSorted(parent, node);
    if (platform::MakeFolder(GetNodePath(node), 0777) != 0) {
        platform::Prompt::Show(this, QStringLiteral("Es konnte kein Verzeichnis erstellt werden"), Caption(),
                               QMessageBox::NoIcon);
        delete node;
        return;
    }
    scrollToItem(node);
    editItem(node, 0);
    if (state() != QAbstractItemView::EditingState) delete node; // the folder stays on disk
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
        if (QTreeWidgetItem* parent = node->parent())
            parent->sortChildren(0, Qt::AscendingOrder);
        else
            sortItems(0, Qt::AscendingOrder);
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
