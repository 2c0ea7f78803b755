// The main window's views and item commands. The thumbnail glue itself is
// the binding's (controls/ThumbBinding); the window's handlers of the grid,
// the scheduler and the worker hand over to it. The selection of the view
// in use is read here, kept in step between list and grid when the view
// changes, and the commands on the focused or selected files (view, open,
// properties, slide show, select, sort, keys) run here.
#include "browser/Converter.h"
#include "browser/FileInfo.h"
#include "browser/FileNameList.h"
#include "browser/MainForm.h"
#include "controls/FileListView.h"
#include "controls/ImgGrid.h"
#include "controls/Logo.h"
#include "controls/ThumbBinding.h"
#include "controls/ThumbCtrl.h"
#include "platform/Launch.h"

#include <QAbstractItemView>
#include <QAction>
#include <QActionGroup>
#include <QEvent>
#include <QHelpEvent>
#include <QItemSelection>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListView>
#include <QToolTip>
#include <QTreeView>

#include <algorithm>

namespace lumi::browser {

using namespace controls;

std::function<void(const QString&)> TMainForm::ShowImage;
std::function<void(std::unique_ptr<TFileNameList>)> TMainForm::ShowSlideShow;

namespace {

// Keys of the file list's views, hints and size changes of the grid. A
// filter object of its own keeps the window's event handling untouched.
class TViewInputFilter : public QObject {
public:
    explicit TViewInputFilter(TMainForm* form) : QObject(form), FForm(form) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        TMainForm* f = FForm;
        switch (event->type()) {
        case QEvent::KeyPress:
            if (watched == f->FileList->ListWidget() || watched == f->FileList->DetailWidget()) {
                auto* k = static_cast<QKeyEvent*>(event);
                int key = k->key();
                f->ImgGridKeyDown(f->FileList, key, k->modifiers());
                if (key == 0) return true;
            }
            break;
        case QEvent::ToolTip:
            if (watched == f->ImgGrid->viewport()) {
                auto* help = static_cast<QHelpEvent*>(event);
                QString text = f->ImgGrid->toolTip();
                bool canShow = !text.isEmpty();
                THintInfo info{help->pos(), {}};
                f->AppShowHint(text, canShow, info, f->ImgGrid);
                if (canShow)
                    // Qt breaks lines at the line feed; the carriage return goes.
                    QToolTip::showText(help->globalPos(), text.remove(QLatin1Char('\r')),
                                       f->ImgGrid->viewport(), info.CursorRect);
                else
                    QToolTip::hideText();
                return true;
            }
            break;
        case QEvent::Resize:
            if (watched == f->ImgGrid->viewport())
                // The grid lays its columns out in its own resize handling, so
                // the new visible range is known only after it.
                QMetaObject::invokeMethod(
                    f, [f] { f->ImgGridTopLeftChanged(); }, Qt::QueuedConnection);
            break;
        default:
            break;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    TMainForm* FForm;
};

bool IsEnter(int key) {
    return key == Qt::Key_Return || key == Qt::Key_Enter;
}

// Runs of rows [first, last] as one selection, so that large lists are
// selected in one step.
QItemSelection RowRuns(const TJPEGFileListView* list, const std::function<bool(int)>& selected) {
    QItemSelection selection;
    const int n = list->Count();
    for (int row = 0; row < n;) {
        if (!selected(row)) {
            ++row;
            continue;
        }
        const int first = row;
        while (row < n && selected(row))
            ++row;
        selection.select(list->Model()->index(first, 0), list->Model()->index(row - 1, 0));
    }
    return selection;
}

void SelectEveryRow(TJPEGFileListView* list, QItemSelectionModel::SelectionFlag how) {
    if (list->Count() > 0)
        list->SelectionModel()->select(
            QItemSelection(list->Model()->index(0, 0), list->Model()->index(list->Count() - 1, 0)),
            how | QItemSelectionModel::Rows);
}

} // namespace

void TMainForm::CreateViews() {
    ImgGrid->SetOptions({goFixedVertLine, goFixedHorzLine, goVertLine, goHorzLine, goRangeSelect,
                         goDrawFocusSelected, goNormSelect, goExtendedSelect});
    ImgGrid->SetShowFileNames(true);
    ImgGrid->SetCtl3D(false);
    ImgGrid->SetBorderStyle(bsNone);
    ImgGrid->OnDblClick = [this](TCustomYGrid*) { Anzeigen1Click(); };
    ImgGrid->OnKeyDown = [this](TCustomYGrid* sender, int& key, Qt::KeyboardModifiers shift) {
        ImgGridKeyDown(sender, key, shift);
    };

    ThumbCtrl = std::make_unique<TThumbCtrl>();
    ThumbCtrl->SetMaxThumbs(75);
    // The grid's and the scheduler's thumbnail events are the binding's.
    ThumbBinding = std::make_unique<TThumbBinding>(FileList, ImgGrid, ThumbCtrl.get());
    ThumbBinding->OnMakingChange = [this](bool making) { making ? StartLogo() : StopLogo(); };

    FileList->OnSortChange = [this](TJPEGFileListView*) { FileListSortChange(); };
    auto* filter = new TViewInputFilter(this);
    for (QAbstractItemView* view :
         std::initializer_list<QAbstractItemView*>{FileList->ListWidget(), FileList->DetailWidget()}) {
        view->installEventFilter(filter);
        connect(view, &QAbstractItemView::doubleClicked, this, [this] { Anzeigen1Click(); });
    }
    ImgGrid->viewport()->installEventFilter(filter);
}

// ---------------------------------------------------------------- sizes and names

void TMainForm::SSB1Click(QObject* sender) {
    if (!sender) return;
    const int size = sender->property("tag").toInt();
    if (size >= tsMini && size <= tsMaxi) SetThumbSize(static_cast<TThumbSize>(size));
}

void TMainForm::ShowNamesItemClick() {
    ImgGrid->SetShowFileNames(!ImgGrid->ShowFileNames());
    ShowNamesItem->setChecked(ImgGrid->ShowFileNames());
}

void TMainForm::StartLogo() {
    Logo->StartAnimation();
}

void TMainForm::StopLogo() {
    Logo->StopAnimation();
}

// ---------------------------------------------------------------- worker

void TMainForm::ThumbCtrlStartMakeThumbs() {
    ThumbBinding->StartMakeThumbs();
}

void TMainForm::ThumbNeedFile(QString& fileName, QPoint& size) {
    ThumbBinding->NeedFile(fileName, size);
}

void TMainForm::ThumbReady(QString& fileName, QPoint& size) {
    ThumbBinding->ThumbReady(fileName, size);
}

void TMainForm::ThumbsDone() {
    ThumbBinding->Done();
}

void TMainForm::ThumbCtrlGetIndexState(int index, bool& state) {
    state = ThumbBinding->HasThumb(index);
}

void TMainForm::ThumbCtrlDeleteThumbs(int first, int count) {
    ThumbBinding->DeleteThumbs(first, count);
}

// ---------------------------------------------------------------- grid

void TMainForm::ImgGridNeedBmp(int index, const QImage*& bitmap, bool& error) {
    ThumbBinding->NeedBmp(index, bitmap, error);
}

void TMainForm::ImgGridNeedFileName(int index, QString& fileName) {
    ThumbBinding->NeedFileName(index, fileName);
}

void TMainForm::ImgGridNeedFileInfo(int index, QString& info) {
    ThumbBinding->NeedFileInfo(index, info);
}

void TMainForm::AppShowHint(QString& hintStr, bool& canShow, THintInfo& hintInfo, QWidget* control) {
    if (control == ImgGrid || control == ImgGrid->viewport())
        ImgGrid->GetItemHint(hintStr, canShow, hintInfo);
}

void TMainForm::ImgGridTopLeftChanged() {
    ThumbBinding->TopLeftChanged();
}

// ---------------------------------------------------------------- selection

int TMainForm::ItemCount() const {
    return FileList->Count();
}

bool TMainForm::IsSelected(int index) const {
    return ViewMode == vmThumbnails ? ImgGrid->IsSelected(index) : FileList->IsSelected(index);
}

bool TMainForm::MoreThanOneSelected() const {
    int found = 0;
    for (int i = 0, n = ItemCount(); i < n; ++i)
        if (IsSelected(i) && ++found == 2) return true;
    return false;
}

std::unique_ptr<QStringList> TMainForm::GetSelectedFiles() const {
    std::unique_ptr<QStringList> files;
    for (int i = 0, n = ItemCount(); i < n; ++i) {
        if (!IsSelected(i)) continue;
        if (!files) files = std::make_unique<QStringList>();
        files->append(FileList->Item(i)->FullName());
    }
    return files;
}

QString TMainForm::GetFocusedFile() const {
    const int index = ViewMode == vmThumbnails ? ImgGrid->ItemIndex() : FileList->FirstSelectedIndex();
    const TFileListItem* item = index >= 0 && index < ItemCount() ? FileList->Item(index) : nullptr;
    return item ? item->FullName() : QString();
}

int TMainForm::FocusedIndex() const {
    if (ItemCount() == 0) return -1;
    return ViewMode == vmThumbnails ? ImgGrid->ItemIndex() : FileList->FirstSelectedIndex();
}

void TMainForm::GridSelectionToList() {
    const int n = ItemCount();
    const int current = ImgGrid->ItemIndex();
    FileList->SelectionModel()->select(
        RowRuns(FileList, [&](int i) { return ImgGrid->IsSelected(i) || (i == current && n > 0); }),
        QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

void TMainForm::ListSelectionToGrid() {
    // -1 (nothing selected) leaves the grid's current item where it is.
    ImgGrid->SetItemIndex(FileList->FirstSelectedIndex());
    for (int i = 0, n = ItemCount(); i < n; ++i)
        ImgGrid->SetSelected(i, FileList->IsSelected(i));
    ImgGrid->viewport()->update();
}

// ---------------------------------------------------------------- commands

void TMainForm::Anzeigen1Click() {
    const QString file = GetFocusedFile();
    if (!file.isEmpty() && ShowImage) ShowImage(file);
}

void TMainForm::Eigenschaften1Click() {
    if (!FileInfo)
        new TFileInfo(this); // the program's one dialog, made on first use where the start made none
    FileInfo->SetFileName(GetFocusedFile());
    if (!FileInfo->FileName().isEmpty()) FileInfo->ShowModal();
}

void TMainForm::ffnen1Click() {
    const QString file = GetFocusedFile();
    if (!file.isEmpty()) OpenDocumentOrSay(this, file);
}

void TMainForm::Konvertieren1Click() {
    if (auto list = GetSelectedFiles()) ConvertFiles(std::move(list));
}

void TMainForm::SlideShowBtnClick() {
    const int start = FocusedIndex();
    const int n = ItemCount();
    if (n == 0) return;
    auto list = std::make_unique<TSimpleFileNameList>(CurDir);
    int position = 0;
    if (MoreThanOneSelected()) {
        for (int i = 0; i < n; ++i) {
            if (!IsSelected(i)) continue;
            list->Add(FileList->Item(i)->Caption());
            if (i == start) position = list->Count() - 1;
        }
    } else {
        for (int i = 0; i < n; ++i)
            list->Add(FileList->Item(i)->Caption());
        position = std::max(start, 0);
    }
    list->SetCurrentIndex(position);
    if (ShowSlideShow) ShowSlideShow(std::move(list));
}

void TMainForm::SelAllItemClick() {
    if (ViewMode == vmThumbnails)
        ImgGrid->SelectAll();
    else
        SelectEveryRow(FileList, QItemSelectionModel::Select);
}

void TMainForm::InvSelItemClick() {
    if (ViewMode == vmThumbnails)
        ImgGrid->InvertSelection();
    else
        SelectEveryRow(FileList, QItemSelectionModel::Toggle);
}

void TMainForm::NameSortItemClick(QAction* sender) {
    const TFileSortType order = sender == SizeSortItem ? stSize : sender == TimeSortItem ? stTime : stName;
    if (sender) sender->setChecked(true);
    // The same order again sorts nothing; the worker goes on undisturbed.
    if (order == FileList->SortType()) return;
    if (ViewMode == vmThumbnails && ItemCount() > 0) {
        StopThumbs(false);
        // The grid's cells are indexes; the list keeps its selection with the
        // items through the sort, so the grid's selection and current item
        // travel through the list.
        FSortCurrent = FileList->Item(ImgGrid->ItemIndex());
        GridSelectionToList();
    }
    FileList->SetSortType(order);
    FSortCurrent = nullptr;
    if (sender) sender->setChecked(true);
}

void TMainForm::FileListSortChange() {
    if (ViewMode == vmThumbnails) {
        const int current = FSortCurrent ? FileList->IndexOf(FSortCurrent) : FileList->FirstSelectedIndex();
        ImgGrid->ShowItem(ImgGrid->ItemIndex(), current);
        for (int i = 0, n = ItemCount(); i < n; ++i)
            ImgGrid->SetSelected(i, FileList->IsSelected(i));
        ImgGrid->viewport()->update();
        ThumbBinding->GridMoved();
    }
    switch (FileList->SortType()) {
    case stName:
        NameSortItem->setChecked(true);
        break;
    case stSize:
        SizeSortItem->setChecked(true);
        break;
    case stTime:
        TimeSortItem->setChecked(true);
        break;
    }
}

void TMainForm::ImgGridKeyDown(QObject* sender, int& key, Qt::KeyboardModifiers shift) {
    if (sender == FileList) {
        // The editor closes after the key has been seen: Enter that ends an
        // edit also reaches the list, and must not open the file.
        const QLineEdit* editor = FileList->EditHandle();
        if (editor && editor->isVisible()) return;
    }
    if (key == Qt::Key_Delete) {
        key = 0;
        DeleteFilesItemClick();
    } else if (key == Qt::Key_F2) {
        key = 0;
        RenameFileItemClick();
    } else if (IsEnter(key)) {
        key = 0;
        if (shift & Qt::AltModifier)
            Eigenschaften1Click();
        else
            Anzeigen1Click();
    }
}

} // namespace lumi::browser
