// The main window's exchange of files and pictures: the Edit menu's copy and
// paste of file lists (files a file manager cut are moved) and of the
// focused picture, dragging the selection out
// of the file list or grid, and dropping files onto the list, the grid, a
// folder of the tree or a favourite. Copying and moving go through the
// window's file operations, so the collision check runs first.
#include "browser/BmpPaste.h"
#include "browser/Favorites.h"
#include "browser/MainForm.h"
#include "controls/DirTree.h"
#include "controls/DragSrc.h"
#include "controls/DropTrg.h"
#include "controls/FileListView.h"
#include "controls/ImageFile.h"
#include "controls/ImgGrid.h"
#include "platform/ShellFileOp.h"

#include <QAction>
#include <QClipboard>
#include <QGuiApplication>
#include <QListView>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QTreeView>

namespace lumi::browser {

using namespace controls;

namespace {

// Passes presses on the list views' viewports to the window as mouse-down events.
class TListPressFilter : public QObject {
public:
    explicit TListPressFilter(TMainForm* form) : QObject(form), FForm(form) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::MouseButtonPress) {
            const QPoint p = static_cast<QMouseEvent*>(event)->position().toPoint();
            FForm->FileListMouseDown(static_cast<QWidget*>(watched), p.x(), p.y());
        }
        return false;
    }

private:
    TMainForm* FForm;
};

const QMimeData* ClipboardData() {
    const QClipboard* clipboard = QGuiApplication::clipboard();
    return clipboard ? clipboard->mimeData() : nullptr;
}

void ClearMovedCut(const QStringList& moved, const QStringList& went) {
    // Once every cut file has left its place the clipboard names nothing to
    // paste, and file managers clear it; a file skipped by the collision
    // check keeps it, and so does anything put there meanwhile. That the
    // ones that went have all left their places the move has said.
    if (went.size() != moved.size()) return;
    QStringList now;
    if (!IsCutSelection(ClipboardData()) || !PasteFileList(now) || now != moved) return;
    if (QClipboard* clipboard = QGuiApplication::clipboard()) clipboard->clear();
}

} // namespace

void TMainForm::CreateClipboard() {
    DragSource = new TDragSource(this);
    DragSource->DropEffects = TDropEffects{deCopy, deMove, deLink};
    DragSource->VerifyFiles = false;
    DragSource->OnDropping = [this](QObject*) { DragSourceDropping(); };
    DragSource->OnStartDrag = [this](QObject*) { DragSourceStartDrag(); };
    DragSource->OnEndDrag = [this](QObject*, TDragResult) { DragSourceEndDrag(); };

    DropTarget = new TDropTarget(this);
    DropTarget->SetDropEffects(TDropEffects{deCopy, deMove, deLink});
    DropTarget->SetDefaultEffect(deCopy);
    // Every position of the list is a target, so there is no over event.
    DropTarget->OnDragDrop = [this](QObject*, int, int, TDropEffect effect, bool& accepted) {
        DropTargetDragDrop(effect, accepted);
    };
    UpdateDropTarget();

    DirDropTarget = new TDropTarget(this);
    DirDropTarget->SetDropEffects(TDropEffects{deCopy, deMove});
    DirDropTarget->SetDefaultEffect(deCopy);
    DirDropTarget->OnDragOver = [this](QObject*, int x, int y, TDropEffect&, bool& accept) {
        DirDropTargetDragOver(x, y, accept);
    };
    DirDropTarget->OnDragDrop = [this](QObject*, int, int, TDropEffect effect, bool& accepted) {
        DirDropTargetDragDrop(effect, accepted);
    };
    DirDropTarget->OnDragLeave = [this](QObject*) { DirDropTargetDragLeave(); };
    DirDropTarget->SetTarget(DirTree);

    DirPanel->OnDropFiles = [this](const QStringList& files, const QStringList& names, const QString& folder,
                                   TDropEffect effect) { DropFilesInto(files, names, folder, effect); };

    auto* filter = new TListPressFilter(this);
    FileList->ListWidget()->viewport()->installEventFilter(filter);
    FileList->DetailWidget()->viewport()->installEventFilter(filter);
    ImgGrid->OnMouseDown = [this](TCustomYGrid*, Qt::MouseButton, Qt::KeyboardModifiers, int x, int y) {
        FileListMouseDown(ImgGrid->viewport(), x, y);
    };

    connect(CopyClp, &QAction::triggered, this, &TMainForm::CopyClpClick);
    connect(CopyBmpClp, &QAction::triggered, this, &TMainForm::CopyBmpClpClick);
    connect(PasteClp, &QAction::triggered, this, &TMainForm::PasteClpClick);
    connect(EditItem, &QMenu::aboutToShow, this, &TMainForm::EditItemClick);
    // The paste key must not act on what the clipboard held when the menu
    // was last opened, so the item also follows every clipboard change.
    if (QClipboard* clipboard = QGuiApplication::clipboard())
        connect(clipboard, &QClipboard::dataChanged, this, &TMainForm::EditItemClick);
    EditItemClick();
}

void TMainForm::UpdateDropTarget() {
    if (!DropTarget) return;
    if (ViewMode == vmThumbnails)
        DropTarget->SetTarget(ImgGrid);
    else
        DropTarget->SetTarget(FileList);
}

void TMainForm::CopyClpClick() {
    if (const std::unique_ptr<QStringList> files = GetSelectedFiles()) CopyFilesToClipboard(*files, false);
}

void TMainForm::CopyBmpClpClick() {
    const QString file = GetFocusedFile();
    if (file.isEmpty()) return;
    const auto view = std::make_unique<TImageFile>(this);
    view->hide();
    view->SetFileName(file);
    const QImage* bitmap = view->Bitmap();
    // A file that cannot be read leaves the clipboard as it was.
    if (!bitmap || bitmap->isNull()) return;
    if (QClipboard* clipboard = QGuiApplication::clipboard()) clipboard->setImage(*bitmap);
}

void TMainForm::EditItemClick() {
    const QMimeData* data = ClipboardData();
    if (HasDropFiles(data)) {
        PasteClp->setEnabled(true);
        PasteClp->setText(QStringLiteral("&Paste (File)"));
    } else if (data && data->hasImage()) {
        PasteClp->setEnabled(true);
        PasteClp->setText(QStringLiteral("&Paste (Image)..."));
    } else {
        PasteClp->setEnabled(false);
    }
}

void TMainForm::PasteClpClick() {
    const QMimeData* data = ClipboardData();
    const QString folder = FileList->Directory();
    // Without a shown folder the names would land at the file-system root.
    if (folder.isEmpty()) return;
    if (HasDropFiles(data)) {
        // A cut in a file manager is a move.
        const bool cut = IsCutSelection(data);
        const auto operation = cut ? platform::foMove : platform::foCopy;
        QStringList files;
        QStringList names;
        // Once a cut has moved in full.
        const auto afterwards = [cut](const QStringList& pasted) {
            return TFileOpDone([cut, pasted](bool done, const QStringList& went, const QStringList&) {
                if (cut && done) ClearMovedCut(pasted, went);
            });
        };
        if (HasFileNameMap(data)) {
            if (PasteFileListWithMap(files, names))
                FileOperationTo(files, names, operation, folder, afterwards(files));
        } else if (PasteFileList(files)) {
            FileOperation(files, operation, folder, afterwards(files));
        }
    } else if (data && data->hasImage()) {
        SaveClipboardBitmap(this, folder);
    }
}

bool TMainForm::DropFilesInto(QStringList files, QStringList names, const QString& folder,
                              TDropEffect effect) {
    if (effect != deCopy && effect != deMove) return false;
    if (folder.isEmpty() || files.isEmpty()) return true;
    const auto operation = effect == deCopy ? platform::foCopy : platform::foMove;
    if (names.isEmpty())
        FileOperation(files, operation, folder);
    else
        FileOperationTo(files, names, operation, folder);
    return true;
}

void TMainForm::FileListMouseDown(QWidget* control, int x, int y) {
    DragSource->StartDragDetect(control, 0, 0, 0, x, y);
}

void TMainForm::DragSourceStartDrag() {
    DropTarget->SetEnabled(false);
    DragSource->ClearFiles();
    if (const std::unique_ptr<QStringList> files = GetSelectedFiles()) DragSource->AddFiles(*files);
}

void TMainForm::DragSourceDropping() {
    if (QWidget* grabber = QWidget::mouseGrabber()) grabber->releaseMouse();
}

void TMainForm::DragSourceEndDrag() {
    DropTarget->SetEnabled(true);
}

void TMainForm::DropTargetDragDrop(TDropEffect effect, bool& accepted) {
    // Copies, so that the operation may run a new drag or drop freely.
    const QStringList files = DropTarget->Files;
    const QStringList names = DropTarget->FileNameMap;
    DropTarget->Files.clear();
    DropTarget->FileNameMap.clear();
    DropFilesInto(files, names, FileList->Directory(), effect);
    accepted = true; // a link is refused silently, yet counts as taken
}

TDirTreeNode* TMainForm::DirDropNode() const {
    return FDirDropNode.isValid() ? DirTree->NodeOf(FDirDropNode) : nullptr;
}

void TMainForm::SetDirDropNode(const QModelIndex& index) {
    if (index == FDirDropNode) return;
    if (FDirDropNode.isValid()) DirTree->model()->setData(FDirDropNode, QVariant(), Qt::BackgroundRole);
    FDirDropNode = index;
    if (FDirDropNode.isValid())
        DirTree->model()->setData(FDirDropNode, DirTree->palette().brush(QPalette::Highlight),
                                  Qt::BackgroundRole);
}

void TMainForm::DirDropTargetDragOver(int x, int y, bool& accept) {
    SetDirDropNode(DirTree->indexAt(QPoint(x, y)));
    accept = DirDropNode() != nullptr;
}

void TMainForm::DirDropTargetDragDrop(TDropEffect effect, bool& accepted) {
    accepted = false;
    const QStringList files = DirDropTarget->Files;
    const QStringList names = DirDropTarget->FileNameMap;
    DirDropTarget->Files.clear();
    DirDropTarget->FileNameMap.clear();
    if (TDirTreeNode* node = DirDropNode()) {
        const QString folder = DirTree->GetNodePath(node);
        SetDirDropNode(QModelIndex());
        accepted = DropFilesInto(files, names, folder, effect);
    }
    SetDirDropNode(QModelIndex());
}

void TMainForm::DirDropTargetDragLeave() {
    SetDirDropNode(QModelIndex());
}

} // namespace lumi::browser
