// The file list's renaming in place: the editor's start with the base name
// selected, the protected extension on ".", and the edit's end.
#include "controls/FileListView.h"

#include "platform/FileNames.h"
#include "platform/NativeNames.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QListView>
#include <QTimer>
#include <QTreeView>

namespace lumi::controls {

// ---------------------------------------------------------------- renaming

bool TJPEGFileListView::AllowEdit(int row) {
    TFileListItem* item = Item(row);
    if (!item || FReadOnly) return false;
    bool allow = true;
    if (OnEditing) OnEditing(this, item, allow);
    return allow;
}

void TJPEGFileListView::EditItem(int index) {
    if (index < 0 || index >= Count()) return;
    const QModelIndex i = FModel->index(index, 0);
    CurrentView()->setCurrentIndex(i);
    if (FViewStyle == vsReport)
        static_cast<TDetailEditView*>(FDetailView)->EditNow(i);
    else
        static_cast<TListEditView*>(FListView)->EditNow(i);
}

void TJPEGFileListView::BeginEdit(QLineEdit* editor, const QModelIndex& index) {
    FEditHandle = editor;
    const QString caption = Item(index.row())->Caption();
    FStoredExt = platform::FileExtension(caption);
    editor->installEventFilter(this);
    // Posted, so that it comes after the view has filled and selected the
    // editor's text.
    const int baseLength = static_cast<int>(caption.size() - FStoredExt.size());
    QTimer::singleShot(0, editor, [editor, baseLength] { editor->setSelection(0, baseLength); });
}

void TJPEGFileListView::EndEdit(int row, const QString& text) {
    TFileListItem* item = Item(row);
    if (!item) return;
    QString caption = text;
    const std::uint64_t serial = FChangeSerial;
    if (OnEdited) OnEdited(this, item, caption);
    // The handler renames the file and may let messages through; when the
    // items were rebuilt meanwhile, the item may be gone and the listing
    // shows the file's name as it is on disk.
    if (serial != FChangeSerial) return;
    {
        std::lock_guard lock(FGuard->Lock);
        item->FCaption = caption;
    }
    FWidestCaption = -1;
    ++FOrderSerial;
    FModel->CellChanged(row, 0);
}

bool TJPEGFileListView::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Resize) {
        // The caps follow the view's width.
        if (watched == FDetailView->viewport()) FitNameColumn();
        if (watched == FListView->viewport()) FitListColumns();
        return false;
    }
    if (event->type() == QEvent::KeyPress && FEditHandle && watched == FEditHandle.data()) {
        auto* key = static_cast<QKeyEvent*>(event);
        QLineEdit* editor = FEditHandle;
        // Without an extension to protect, the dot is an ordinary key.
        if (key->text() == QLatin1String(".") && !FStoredExt.isEmpty() &&
            editor->cursorPosition() == editor->text().size() && !editor->hasSelectedText()) {
            const int start = static_cast<int>(editor->text().size()) + 1;
            editor->insert(platform::ShownName(FStoredExt));
            editor->setSelection(start, static_cast<int>(FStoredExt.size()) - 1);
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace lumi::controls
