// The main window's file operations: copy and move of the selection into a
// chosen folder after the program's own collision check, delete into the
// Trash, and the rename of one file, from the dialog in the thumbnail view or
// from the file list's in-place editor. An own rename raises IgnoreChanges,
// so that the folder monitor's report of it does not re-read the folder.
#include "browser/FileNameEdit.h"
#include "browser/FileOps.h"
#include "browser/FolderPane.h"
#include "browser/MainForm.h"
#include "browser/NameUtils.h"
#include "browser/RenFileDlg.h"
#include "browser/ReqFolderDlg.h"
#include "browser/ReqOverwrite.h"
#include "controls/DirTree.h"
#include "controls/FileListView.h"
#include "controls/ImgGrid.h"
#include "platform/FileNames.h"
#include "platform/FileSystem.h"
#include "platform/Handover.h"
#include "platform/ShellFileOp.h"

#include <QDir>
#include <QPointer>

#include <deque>

namespace lumi::browser {

using namespace controls;
using platform::FileNamePart;

namespace {

// A copy or move needs a folder that names one place: an empty or relative
// text would put the files wherever the program happened to be started.
bool IsTargetFolder(const QString& folder) {
    return QDir::isAbsolutePath(folder);
}

bool NamesNothing(const QString& name) {
    return name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..");
}

} // namespace

TReqOverwrite& TMainForm::CollisionDialog() {
    if (!ReqOverwrite)
        new TReqOverwrite(this); // the program's one dialog, made on first use where the start made none
    return *ReqOverwrite;
}

// The copies and moves the user ordered, one after another in that order,
// so that each is checked against what the one before has left.
struct TMainForm::TFileOpQueue {
    std::deque<std::function<void()>> Waiting;
    bool Running = false;
    // Whether the target folder is there once an operation is over; a
    // share's folder is looked at on a worker, like everything else.
    platform::TLatestJob FolderLook;
};

bool TMainForm::FileOperation(QStringList& list, TFileOperation operation, const QString& folder,
                              TFileOpDone finished) {
    if (operation == foCopy || operation == foMove) {
        if (!IsTargetFolder(folder)) {
            if (finished) finished(false, list, {});
            return false;
        }
        QueueFileOperation(list, TargetsInFolder(list, folder), operation, folder, std::move(finished));
        return true;
    }
    const bool done = ShellFileOp(list, operation, folder, 0, this) == platform::frDone;
    if (finished) finished(done, list, {});
    return done;
}

bool TMainForm::FileOperationTo(QStringList& sources, QStringList& targets, TFileOperation operation,
                                const QString& folder, TFileOpDone finished) {
    if ((operation != foCopy && operation != foMove) || !IsTargetFolder(folder)) {
        if (finished) finished(false, sources, targets);
        return false;
    }
    RetargetToFolder(targets, folder);
    QueueFileOperation(sources, targets, operation, folder, std::move(finished));
    return true;
}

bool TMainForm::FileOperationsRunning() const {
    return FFileOps && (FFileOps->Running || !FFileOps->Waiting.empty());
}

void TMainForm::QueueFileOperation(QStringList sources, QStringList targets, TFileOperation operation,
                                   const QString& folder, TFileOpDone finished) {
    if (!FFileOps) FFileOps = std::make_shared<TFileOpQueue>();
    FFileOps->Waiting.push_back([this, sources = std::move(sources), targets = std::move(targets), operation,
                                 folder, finished = std::move(finished)] {
        const QPointer<TMainForm> self(this);
        // Both steps answer only while the window lives.
        CollisionDialog().StartCheck(
            sources, targets, false, this, this,
            [self, operation, folder, finished](bool ok, const QStringList& s, const QStringList& t,
                                                std::shared_ptr<const platform::TFileOpPlan> plan) {
                if (!ok) {
                    self->EndFileOperation(operation, folder, false, s, t, finished);
                    return;
                }
                platform::TShellFileOp op;
                op.Operation = operation;
                op.Sources = s;
                op.Targets = t;
                // As ShellFileOpMulti hands them over.
                op.Flags = fofNoConfirmation | platform::fofMultiDestFiles | platform::fofAllowUndo;
                op.Owner = self;
                op.Plan = std::move(plan);
                op.Start(self, [self, operation, folder, s, t, finished](platform::TFileOpResult result) {
                    self->EndFileOperation(operation, folder, result == platform::frDone, s, t, finished);
                });
            });
    });
    if (!FFileOps->Running) NextFileOperation();
}

void TMainForm::NextFileOperation() {
    if (!FFileOps || FFileOps->Running || FFileOps->Waiting.empty()) return;
    FFileOps->Running = true;
    const std::function<void()> next = std::move(FFileOps->Waiting.front());
    FFileOps->Waiting.pop_front();
    next();
}

void TMainForm::EndFileOperation(TFileOperation operation, const QString& folder, bool done,
                                 const QStringList& sources, const QStringList& targets,
                                 const TFileOpDone& finished) {
    // Looked at on a worker, like everything else: whether the target folder
    // is there, and whether a move has taken every source away (one it was
    // told to leave inside a merged folder keeps the folder there).
    struct TLook {
        bool Made = false;
        bool Gone = true;
    };
    auto look = std::make_shared<TLook>();
    const bool move = done && operation == foMove;
    FFileOps->FolderLook.Start(
        [folder, look, move, sources](const std::atomic<bool>& stop) {
            look->Made = FolderExists(folder);
            for (qsizetype i = 0; move && look->Gone && i < sources.size() && !stop.load(); ++i)
                look->Gone = !platform::AnythingNamed(sources[i]);
        },
        this,
        [this, folder, look, done, sources, targets, finished](bool) {
            if (look->Made) TargetFolderMade(folder);
            FFileOps->Running = false;
            NextFileOperation();
            if (finished) finished(done && look->Gone, sources, targets);
        });
}

void TMainForm::TargetFolderMade(const QString& folder) {
    // The operation makes a target folder that is missing, also when it
    // fails later on: the trees show it, wherever it lies.
    DirTree->SyncPath(folder);
    if (ReqFolderDlg) ReqFolderDlg->DirTree->SyncPath(folder);
}

bool TMainForm::RenameFile(const QString& oldPath, const QString& newName) {
    // No name at all is no new name; the old one simply stays.
    if (NamesNothing(newName)) return false;
    if (HasInvalidFileNameChars(newName)) {
        ShowInvalidNameMessage(this);
        return false;
    }
    // Nothing changes on disk, so no notification would come to use up the count.
    if (newName == FileNamePart(oldPath)) return true;
    FFolders->ExpectOwnRename(FileNamePart(oldPath), newName);
    const bool done = ShellRenameFile(oldPath, newName);
    if (!done) FFolders->OwnRenameFailed();
    return done;
}

QString TMainForm::AskTargetFolder() {
    if (!ReqFolderDlg) new TReqFolderDlg(this);
    return ReqFolderDlg->Execute();
}

void TMainForm::CopyFilesTo(const QString& folder) {
    if (folder.isEmpty()) return;
    if (auto list = GetSelectedFiles()) FileOperation(*list, foCopy, folder);
}

void TMainForm::MoveFilesTo(const QString& folder) {
    if (folder.isEmpty()) return;
    if (auto list = GetSelectedFiles()) FileOperation(*list, foMove, folder);
}

void TMainForm::CopyFilesItemClick() {
    CopyFilesTo(AskTargetFolder());
}

void TMainForm::MoveFilesItemClick() {
    MoveFilesTo(AskTargetFolder());
}

void TMainForm::DeleteFilesItemClick() {
    if (auto list = GetSelectedFiles()) FileOperation(*list, foDelete, QString());
}

void TMainForm::RenameFileItemClick() {
    const QString path = GetFocusedFile();
    if (path.isEmpty()) return;
    if (ViewMode != vmThumbnails) {
        FileList->EditItem(FileList->FirstSelectedIndex());
        return;
    }
    QString name = FileNamePart(path);
    if (!ExecRenameDlg(name) || !RenameFile(path, name)) return;
    FileList->RenameItem(RenFileDlg->OldName->text(), RenFileDlg->NewName->text());
    ImgGrid->RedrawItem(ImgGrid->ItemIndex());
}

void TMainForm::FileListEdited(TJPEGFileListView* /*sender*/, TFileListItem* item, QString& s) {
    if (!item) return;
    // Taken first: a prompt of the shell lets messages through, and a refresh
    // meanwhile may free the item.
    const QString caption = item->Caption();
    if (!RenameFile(item->FullName(), s)) s = caption;
}

} // namespace lumi::browser
