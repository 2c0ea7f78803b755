// The browser's shell calls; see FileOps.h. The shell layer takes the name
// lists as they are, so nothing here builds NUL-separated blocks.
#include "browser/FileOps.h"

#include "browser/NameUtils.h"
#include "controls/FileUtils.h"
#include "platform/FileNames.h"
#include "platform/ui/Prompt.h"

namespace lumi::browser {

using platform::FileNamePart;

// Hands the shell one operation over every path in list; callers pass an empty target for a
// delete.
TFileOpResult ShellFileOp(const QStringList& list, TFileOperation operation, const QString& target,
                          TFileOpFlags flags, QWidget* owner) {
    // An empty target becomes an empty target list rather than a list holding one empty path.
    const QStringList targets = target.isEmpty() ? QStringList() : QStringList{target};
    return platform::ShellFileOperation(operation, list, targets, flags | fofAllowUndo, owner);
}

TFileOpResult ShellFileOpMulti(const QStringList& sources, const QStringList& targets,
                               TFileOperation operation, TFileOpFlags flags, QWidget* owner,
                               std::shared_ptr<const platform::TFileOpPlan> plan) {
    // With fofMultiDestFiles added, the targets list is paired with sources one by one, so both
    // lists are expected to be the same length.
    return platform::ShellFileOperation(operation, sources, targets, flags | fofMultiDestFiles | fofAllowUndo,
                                        owner, std::move(plan));
}

QStringList TargetsInFolder(const QStringList& sources, const QString& folder) {
    QStringList targets;
    targets.reserve(sources.size());
    // For example, a source ending in "b.jpg" with folder "/c" yields ConcatPath("/c", "b.jpg").
    for (const QString& source : sources)
        targets << controls::ConcatPath(folder, FileNamePart(source));
    return targets;
}

void RetargetToFolder(QStringList& targets, const QString& folder) {
    // Changes the list in place; a target's own folder is dropped and only its file name is kept.
    for (QString& target : targets)
        target = controls::ConcatPath(folder, FileNamePart(target));
}

bool ShellRenameFile(const QString& oldPath, const QString& newName) {
    // Refused before the shell is asked, so nothing is attempted for such a name.
    if (HasInvalidFileNameChars(newName)) return false;
    const QString target = platform::FolderPart(oldPath) + newName;
    platform::TShellFileOp op;
    op.Operation = foRename;
    op.Sources = QStringList{oldPath};
    op.Targets = QStringList{target};
    // Only undo is allowed, so the shell's own confirmations stay on.
    op.Flags = fofAllowUndo;
    // The shell finishing is not enough: an aborted step also makes the result false.
    return op.Execute() == platform::frDone && !op.AnyOperationsAborted();
}

void ShowInvalidNameMessage(QWidget* parent) {
    platform::Prompt::Show(parent,
                           QStringLiteral("A filename must not contain one of the following characters\n"
                                          "\\/:?\"<>|*"),
                           QStringLiteral("Rename"), QMessageBox::NoIcon, QMessageBox::Ok);
}

} // namespace lumi::browser
