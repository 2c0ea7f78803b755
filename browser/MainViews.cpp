// The main window's view commands. The views, the thumbnail glue and the
// selection are the browse pane's; the window's handlers of the grid, the
// scheduler and the worker hand over to it, and the commands on the focused
// or selected files (view, open, properties, slide show, sort, keys) run here.
#include "browser/Converter.h"
#include "browser/FileInfo.h"
#include "browser/FileNameList.h"
#include "browser/MainForm.h"
#include "controls/FileListView.h"
#include "controls/ImgGrid.h"
#include "controls/Logo.h"
#include "controls/ThumbBinding.h"
#include "platform/Launch.h"

#include <QAction>
#include <QLineEdit>

#include <algorithm>

namespace lumi::browser {

using namespace controls;

// Static hooks set outside this file. Anzeigen1Click and SlideShowBtnClick test them before
// calling, so while one is unset its command does nothing visible.
std::function<void(const QString&)> TMainForm::ShowImage;
std::function<void(std::unique_ptr<TFileNameList>)> TMainForm::ShowSlideShow;

namespace {

// Both the main Return key and the keypad Enter key count as Enter.
bool IsEnter(int key) {
    return key == Qt::Key_Return || key == Qt::Key_Enter;
}

} // namespace

// Routes the browse pane's events back into the window's commands. Activating an item views it
// like the View command, and OnMakingChange(true) starts the logo animation while false stops it.
void TMainForm::ConnectBrowsePane() {
    FBrowse->OnActivate = [this] { Anzeigen1Click(); };
    FBrowse->OnKeyDown = [this](QObject* sender, int& key, Qt::KeyboardModifiers shift) {
        ImgGridKeyDown(sender, key, shift);
    };
    FBrowse->OnMakingChange = [this](bool making) { making ? StartLogo() : StopLogo(); };
    FBrowse->OnSortChange = [this] { FileListSortChange(); };
}

// ---------------------------------------------------------------- sizes and names

void TMainForm::SSB1Click(QObject* sender) {
    // The size comes from the sender's "tag" property. A null sender, or a tag outside
    // tsMini..tsMaxi, leaves the thumbnail size unchanged.
    if (!sender) return;
    const int size = sender->property("tag").toInt();
    if (size >= tsMini && size <= tsMaxi) SetThumbSize(static_cast<TThumbSize>(size));
}

void TMainForm::ShowNamesItemClick() {
    // The check mark is read back from the grid rather than taken from the toggled value, so the
    // menu shows whatever state the grid ended up in.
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
    // The worker's and scheduler's handlers forward unchanged to the pane's thumbnail binding. The
    // reference parameters are passed straight through for the binding to read or fill.
    FBrowse->ThumbBinding->StartMakeThumbs();
}

void TMainForm::ThumbNeedFile(QString& fileName, QPoint& size) {
    FBrowse->ThumbBinding->NeedFile(fileName, size);
}

void TMainForm::ThumbReady(QString& fileName, QPoint& size) {
    FBrowse->ThumbBinding->ThumbReady(fileName, size);
}

void TMainForm::ThumbsDone() {
    FBrowse->ThumbBinding->Done();
}

void TMainForm::ThumbCtrlGetIndexState(int index, bool& state) {
    // The out-parameter is always overwritten with the binding's answer for that index.
    state = FBrowse->ThumbBinding->HasThumb(index);
}

void TMainForm::ThumbCtrlDeleteThumbs(int first, int count) {
    FBrowse->ThumbBinding->DeleteThumbs(first, count);
}

// ---------------------------------------------------------------- grid

void TMainForm::ImgGridNeedBmp(int index, const QImage*& bitmap, bool& error) {
    // The grid's requests hand their out-parameters to the binding, which fills the bitmap, error
    // flag, name or info.
    FBrowse->ThumbBinding->NeedBmp(index, bitmap, error);
}

void TMainForm::ImgGridNeedFileName(int index, QString& fileName) {
    FBrowse->ThumbBinding->NeedFileName(index, fileName);
}

void TMainForm::ImgGridNeedFileInfo(int index, QString& info) {
    FBrowse->ThumbBinding->NeedFileInfo(index, info);
}

void TMainForm::AppShowHint(QString& hintStr, bool& canShow, THintInfo& hintInfo, QWidget* control) {
    FBrowse->ShowHint(hintStr, canShow, hintInfo, control);
}

void TMainForm::ImgGridTopLeftChanged() {
    FBrowse->TopLeftChanged();
}

// ---------------------------------------------------------------- commands

void TMainForm::Anzeigen1Click() {
    const QString file = GetFocusedFile();
    // An empty name means no file has focus, and then nothing is shown.
    if (!file.isEmpty() && ShowImage) ShowImage(file);
}

void TMainForm::Eigenschaften1Click() {
    if (!FileInfo)
        new TFileInfo(this); // the program's one dialog, made on first use where the start made none
    // The file name read back from the dialog decides whether it opens. With no focused file it
    // stays empty and the dialog is not shown.
    FileInfo->SetFileName(GetFocusedFile());
    if (!FileInfo->FileName().isEmpty()) FileInfo->ShowModal();
}

void TMainForm::ffnen1Click() {
    const QString file = GetFocusedFile();
    if (!file.isEmpty()) OpenDocumentOrSay(this, file);
}

void TMainForm::Konvertieren1Click() {
    // Conversion runs only when GetSelectedFiles yields a list; a null result skips it.
    if (auto list = GetSelectedFiles()) ConvertFiles(std::move(list));
}

void TMainForm::SlideShowBtnClick() {
    // With several files selected, the show holds only the selected ones in list order and starts
    // where the focused item landed. For example, selecting 1, 3 and 4 with focus on 3 gives the
    // list [1, 3, 4] at position 1. If the focused item is not selected, the show starts at 0.
    const int start = FocusedIndex();
    const int n = ItemCount();
    // An empty list has nothing to show, and the list object is never built.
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
        // Otherwise every item is listed. The show starts at the focused item, or at 0 when
        // FocusedIndex is negative because nothing has focus.
        position = std::max(start, 0);
    }
    list->SetCurrentIndex(position);
    if (ShowSlideShow) ShowSlideShow(std::move(list));
}

void TMainForm::NameSortItemClick(QAction* sender) {
    // A null sender, or any item other than the size and time items, selects name order.
    const TFileSortType order = sender == SizeSortItem ? stSize : sender == TimeSortItem ? stTime : stName;
    // The item is checked before the early return, so clicking the current order keeps its item
    // checked.
    if (sender) sender->setChecked(true);
    if (order == FileList->SortType()) return;
    FBrowse->SetSortType(order);
    // SetSortType leads, through OnSortChange, to FileListSortChange, which checks an item by the
    // list's order. Checking again here makes sure the clicked item is the one left checked.
    if (sender) sender->setChecked(true);
}

// The browse pane's views followed a new order; the menu follows too.
void TMainForm::FileListSortChange() {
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
        // Only while the in-place editor is showing are keys on the list ignored. Keys from the
        // grid are never filtered this way.
        if (editor && editor->isVisible()) return;
    }
    if (key == Qt::Key_Delete) {
        // A handled key is set to 0 so the caller sees it consumed. Keys other than Delete, F2 and
        // Enter pass through untouched.
        key = 0;
        DeleteFilesItemClick();
    } else if (key == Qt::Key_F2) {
        key = 0;
        RenameFileItemClick();
    } else if (IsEnter(key)) {
        key = 0;
        // Alt+Enter opens the properties dialog, and plain Enter views the file.
        if (shift & Qt::AltModifier)
            Eigenschaften1Click();
        else
            Anzeigen1Click();
    }
}

} // namespace lumi::browser
