// The browse pane (see BrowsePane.h): the two views over one list of items,
// the thumbnail glue's owner, and the selection that travels between list
// and grid when the view or the order changes.
#include "browser/BrowsePane.h"

#include "controls/FileListView.h"
#include "controls/ImgGrid.h"
#include "controls/ThumbBinding.h"
#include "controls/ThumbCtrl.h"

#include <QAbstractItemView>
#include <QEvent>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QItemSelection>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QListView>
#include <QStackedWidget>
#include <QToolTip>
#include <QTreeView>

namespace lumi::browser {

using namespace controls;

namespace {

// Keys of the file list's views, hints and size changes of the grid. A
// filter object of its own keeps the window's event handling untouched.
class TViewInputFilter : public QObject {
public:
    explicit TViewInputFilter(TBrowsePane* pane) : QObject(pane), FPane(pane) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        TBrowsePane* f = FPane;
        switch (event->type()) {
        case QEvent::KeyPress:
            if (watched == f->FileList->ListWidget() || watched == f->FileList->DetailWidget()) {
                auto* k = static_cast<QKeyEvent*>(event);
                int key = k->key();
                if (f->OnKeyDown) f->OnKeyDown(f->FileList, key, k->modifiers());
                if (key == 0) return true;
            }
            break;
        case QEvent::ToolTip:
            if (watched == f->ImgGrid->viewport()) {
                auto* help = static_cast<QHelpEvent*>(event);
                QString text = f->ImgGrid->toolTip();
                bool canShow = !text.isEmpty();
                THintInfo info{help->pos(), {}};
                f->ShowHint(text, canShow, info, f->ImgGrid);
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
                    f, [f] { f->TopLeftChanged(); }, Qt::QueuedConnection);
            break;
        default:
            break;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    TBrowsePane* FPane;
};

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

TBrowsePane::TBrowsePane(QObject* owner) : QObject(owner) {}

TBrowsePane::~TBrowsePane() = default;

QStackedWidget* TBrowsePane::CreatePages(QWidget* parent) {
    Pages = new QStackedWidget(parent);
    // Page 0 is the thumbnail grid's page; page 1 holds the file list.
    ImgGrid = new TImgGrid(Pages);
    Pages->addWidget(ImgGrid);
    auto* listPage = new QWidget(Pages);
    auto* listPageBox = new QHBoxLayout(listPage);
    listPageBox->setContentsMargins(0, 0, 0, 0);
    FileList = new TJPEGFileListView(listPage);
    FileList->SetViewStyle(vsReport);
    FileList->SetMultiSelect(true);
    listPageBox->addWidget(FileList);
    Pages->addWidget(listPage);
    Pages->setCurrentIndex(1);

    ImgGrid->SetOptions({goFixedVertLine, goFixedHorzLine, goVertLine, goHorzLine, goRangeSelect,
                         goDrawFocusSelected, goNormSelect, goExtendedSelect});
    ImgGrid->SetShowFileNames(true);
    ImgGrid->SetCtl3D(false);
    ImgGrid->SetBorderStyle(bsNone);
    ImgGrid->OnDblClick = [this](TCustomYGrid*) {
        if (OnActivate) OnActivate();
    };
    ImgGrid->OnKeyDown = [this](TCustomYGrid* sender, int& key, Qt::KeyboardModifiers shift) {
        if (OnKeyDown) OnKeyDown(sender, key, shift);
    };

    ThumbCtrl = std::make_unique<TThumbCtrl>();
    ThumbCtrl->SetMaxThumbs(75);
    // The grid's and the scheduler's thumbnail events are the binding's.
    ThumbBinding = std::make_unique<TThumbBinding>(FileList, ImgGrid, ThumbCtrl.get());
    ThumbBinding->OnMakingChange = [this](bool making) {
        if (OnMakingChange) OnMakingChange(making);
    };

    FileList->OnSortChange = [this](TJPEGFileListView*) { FileListSortChange(); };
    FileList->OnReadBatch = [this](TJPEGFileListView*, int count) { ListGrew(count); };
    auto* filter = new TViewInputFilter(this);
    for (QAbstractItemView* view :
         std::initializer_list<QAbstractItemView*>{FileList->ListWidget(), FileList->DetailWidget()}) {
        view->installEventFilter(filter);
        connect(view, &QAbstractItemView::doubleClicked, this, [this] {
            if (OnActivate) OnActivate();
        });
    }
    ImgGrid->viewport()->installEventFilter(filter);
    return Pages;
}

// ---------------------------------------------------------------- the shown folder

void TBrowsePane::ReadFolder(const QString& folder, std::function<void(int count)> done) {
    // F5 keeps the selection, which the list holds by name.
    if (ViewMode == vmThumbnails && folder == FileList->Directory()) GridSelectionToList();
    if (folder != FileList->Directory() || FileList->ForceReload()) {
        // The list drops the old rows at once: nothing of them stays in
        // sight, and no thumbnail walk indexes them.
        ThumbBinding->ListReplaced(0);
        ImgGrid->ResetItems(0);
        FGrewWhileReading = false;
    }
    FileList->ReadDirectory(folder, [this, done = std::move(done)] { done(FileList->Count()); });
}

void TBrowsePane::ListGrew(int count) {
    // Rows only came at the end: the grid's current cell and scroll stay,
    // and in the thumbnail view the walk takes up the cells now filled.
    if (ImgGrid->Count() == 0)
        ImgGrid->ResetItems(count);
    else
        ImgGrid->ChangeCount(count, false);
    ThumbBinding->ListRecounted(count);
    FGrewWhileReading = true;
}

void TBrowsePane::FolderShown(int count) {
    if (FGrewWhileReading) {
        // The rows were shown while they came; the user's place in the grid
        // stays, and the walk follows the list's final order.
        FGrewWhileReading = false;
        ImgGrid->ChangeCount(count, false);
        ImgGrid->viewport()->update();
        ThumbBinding->ListRecounted(count);
        ThumbBinding->GridMoved();
    } else {
        ThumbBinding->ListReplaced(count);
        ImgGrid->ResetItems(count);
    }
    if (ViewMode == vmThumbnails && FileList->FirstSelectedIndex() >= 0) ListSelectionToGrid();
}

int TBrowsePane::RereadFolder() {
    StopThumbs(false);
    if (ViewMode == vmThumbnails) GridSelectionToList();
    FileList->UpdateFileList();
    return FileList->Count();
}

void TBrowsePane::FolderReread(int count) {
    ImgGrid->ChangeCount(count, false);
    if (ViewMode == vmThumbnails) ListSelectionToGrid();
    ImgGrid->viewport()->update();
    ThumbBinding->ListRecounted(count);
}

// ---------------------------------------------------------------- views

void TBrowsePane::SetViewMode(TViewMode mode) {
    const TViewMode old = ViewMode;
    FileList->SetAutoScan(false);
    if (mode == vmList) {
        FileList->SetViewStyle(vsList);
        Pages->setCurrentIndex(1);
    } else if (mode == vmDetails) {
        FileList->SetAutoScan(true);
        FileList->SetViewStyle(vsReport);
        Pages->setCurrentIndex(1);
    } else {
        Pages->setCurrentIndex(0);
    }
    if (old == vmThumbnails) GridSelectionToList();
    // Leaving stops the worker and drops every thumbnail.
    if (old == vmThumbnails && mode != vmThumbnails) ThumbBinding->Hide();
    if (mode == vmThumbnails) {
        ViewMode = vmThumbnails;
        ThumbBinding->Show();
        ListSelectionToGrid();
    }
    ViewMode = mode;
}

void TBrowsePane::SetThumbSize(TThumbSize size) {
    ThumbSize = size;
    ThumbBinding->SetThumbSize(size);
}

void TBrowsePane::StopThumbs(bool clearAll) {
    ThumbBinding->Stop(clearAll);
}

void TBrowsePane::LeaveThumbs() {
    // Its results are dropped once stopped: a worker held by a share that
    // stopped answering must not hold the folder change.
    ThumbBinding->StopWithoutWait(false);
}

void TBrowsePane::ShowHint(QString& hintStr, bool& canShow, THintInfo& hintInfo, QWidget* control) {
    if (control == ImgGrid || control == ImgGrid->viewport())
        ImgGrid->GetItemHint(hintStr, canShow, hintInfo);
}

void TBrowsePane::TopLeftChanged() {
    ThumbBinding->TopLeftChanged();
}

void TBrowsePane::SetSortType(TFileSortType order) {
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
}

void TBrowsePane::FileListSortChange() {
    if (ViewMode == vmThumbnails) {
        const int current = FSortCurrent ? FileList->IndexOf(FSortCurrent) : FileList->FirstSelectedIndex();
        ImgGrid->ShowItem(ImgGrid->ItemIndex(), current);
        for (int i = 0, n = ItemCount(); i < n; ++i)
            ImgGrid->SetSelected(i, FileList->IsSelected(i));
        ImgGrid->viewport()->update();
        ThumbBinding->GridMoved();
    }
    if (OnSortChange) OnSortChange();
}

// ---------------------------------------------------------------- selection

int TBrowsePane::ItemCount() const {
    return FileList->Count();
}

bool TBrowsePane::IsSelected(int index) const {
    return ViewMode == vmThumbnails ? ImgGrid->IsSelected(index) : FileList->IsSelected(index);
}

bool TBrowsePane::MoreThanOneSelected() const {
    int found = 0;
    for (int i = 0, n = ItemCount(); i < n; ++i)
        if (IsSelected(i) && ++found == 2) return true;
    return false;
}

std::unique_ptr<QStringList> TBrowsePane::GetSelectedFiles() const {
    std::unique_ptr<QStringList> files;
    for (int i = 0, n = ItemCount(); i < n; ++i) {
        if (!IsSelected(i)) continue;
        if (!files) files = std::make_unique<QStringList>();
        files->append(FileList->Item(i)->FullName());
    }
    return files;
}

QString TBrowsePane::GetFocusedFile() const {
    const int index = ViewMode == vmThumbnails ? ImgGrid->ItemIndex() : FileList->FirstSelectedIndex();
    const TFileListItem* item = index >= 0 && index < ItemCount() ? FileList->Item(index) : nullptr;
    return item ? item->FullName() : QString();
}

int TBrowsePane::FocusedIndex() const {
    if (ItemCount() == 0) return -1;
    return ViewMode == vmThumbnails ? ImgGrid->ItemIndex() : FileList->FirstSelectedIndex();
}

void TBrowsePane::GridSelectionToList() {
    const int n = ItemCount();
    const int current = ImgGrid->ItemIndex();
    FileList->SelectionModel()->select(
        RowRuns(FileList, [&](int i) { return ImgGrid->IsSelected(i) || (i == current && n > 0); }),
        QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

void TBrowsePane::ListSelectionToGrid() {
    // -1 (nothing selected) leaves the grid's current item where it is.
    ImgGrid->SetItemIndex(FileList->FirstSelectedIndex());
    for (int i = 0, n = ItemCount(); i < n; ++i)
        ImgGrid->SetSelected(i, FileList->IsSelected(i));
    ImgGrid->viewport()->update();
}

void TBrowsePane::SelectAll() {
    if (ViewMode == vmThumbnails)
        ImgGrid->SelectAll();
    else
        SelectEveryRow(FileList, QItemSelectionModel::Select);
}

void TBrowsePane::InvertSelection() {
    if (ViewMode == vmThumbnails)
        ImgGrid->InvertSelection();
    else
        SelectEveryRow(FileList, QItemSelectionModel::Toggle);
}

} // namespace lumi::browser
