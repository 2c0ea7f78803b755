// The browser's calls into the shell's file operations: one operation over a
// list of paths with one target folder, or with one target path per source,
// always allowing undo; the one-file rename within a folder; and the message
// that refuses a file name with a character the file system or the shell
// cannot take.
#pragma once

#include "platform/ShellFileOp.h"

#include <QString>
#include <QStringList>

class QWidget;

namespace lumi::browser {

using platform::foCopy;
using platform::foDelete;
using platform::fofAllowUndo;
using platform::fofMultiDestFiles;
using platform::fofNoConfirmation;
using platform::foMove;
using platform::foRename;
using platform::TFileOperation;
using platform::TFileOpFlags;
using platform::TFileOpResult;

// One operation over list with target as the single target folder (empty for
// a delete); fofAllowUndo is always added. owner is the window the shell's
// questions and progress belong to.
TFileOpResult ShellFileOp(const QStringList& list, TFileOperation operation, const QString& target,
                          TFileOpFlags flags, QWidget* owner = nullptr);
// One operation with targets[i] as the target path of sources[i];
// fofMultiDestFiles and fofAllowUndo are always added. plan holds the
// collision check's answers for the files inside merged folders.
TFileOpResult ShellFileOpMulti(const QStringList& sources, const QStringList& targets,
                               TFileOperation operation, TFileOpFlags flags, QWidget* owner = nullptr,
                               std::shared_ptr<const platform::TFileOpPlan> plan = nullptr);

// For each source, the path of its file name in folder, in list order.
QStringList TargetsInFolder(const QStringList& sources, const QString& folder);
// Moves every target into folder, keeping its file name.
void RetargetToFolder(QStringList& targets, const QString& folder);

// Renames the file oldPath to newName in the same folder, without an owner
// window and never over an existing name. True when the shell did it and
// nothing was aborted; a name with a folder in it is refused.
bool ShellRenameFile(const QString& oldPath, const QString& newName);

// The message box that refuses a file name holding one of \ / : ? " < > | *.
void ShowInvalidNameMessage(QWidget* parent = nullptr);

} // namespace lumi::browser
