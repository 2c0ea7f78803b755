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

#include <QDir>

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

bool TMainForm::FileOperation(QStringList& list, TFileOperation operation, const QString& folder) {
    if (operation == foCopy || operation == foMove) {
        if (!IsTargetFolder(folder)) return false;
        QStringList targets = TargetsInFolder(list, folder);
        const bool done = CollisionDialog().CheckTargets(list, targets, false) &&
                          ShellFileOpMulti(list, targets, operation, fofNoConfirmation, this,
                                           CollisionDialog().Plan()) == platform::frDone;
        TargetFolderMade(folder);
        return done;
    }
    return ShellFileOp(list, operation, folder, 0, this) == platform::frDone;
}

bool TMainForm::FileOperationTo(QStringList& sources, QStringList& targets, TFileOperation operation,
                                const QString& folder) {
    if ((operation != foCopy && operation != foMove) || !IsTargetFolder(folder)) return false;
    RetargetToFolder(targets, folder);
    const bool done = CollisionDialog().CheckTargets(sources, targets, false) &&
                      ShellFileOpMulti(sources, targets, operation, fofNoConfirmation, this,
                                       CollisionDialog().Plan()) == platform::frDone;
    TargetFolderMade(folder);
    return done;
}

void TMainForm::TargetFolderMade(const QString& folder) {
    // The operation makes a target folder that is missing, also when it
    // fails later on: the trees show it, wherever it lies.
    if (!FolderExists(folder)) return;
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
