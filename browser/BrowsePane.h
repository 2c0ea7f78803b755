// The main window's browse side: the file list and the thumbnail grid on
// their two pages, the thumbnail scheduler and its binding, the view in use
// and the thumbnail size, the selection kept in step between list and grid,
// and the input filter over the views. It answers which files are selected
// or focused; the commands on them are the window's.
#pragma once

#include "browser/Options.h"
#include "controls/ImgGrid.h"

#include <QObject>
#include <QStringList>
#include <functional>
#include <memory>

class QStackedWidget;
class QWidget;

namespace lumi::controls {
class TFileListItem;
class TJPEGFileListView;
class TThumbBinding;
class TThumbCtrl;
struct THintInfo;
enum TFileSortType : std::uint8_t;
} // namespace lumi::controls

namespace lumi::browser {

class TBrowsePane final : public QObject {
public:
    explicit TBrowsePane(QObject* owner = nullptr);
    ~TBrowsePane() override;
    TBrowsePane(const TBrowsePane&) = delete;
    TBrowsePane& operator=(const TBrowsePane&) = delete;

    // The views' pages, made into parent: page 0 the grid, page 1 the list.
    QStackedWidget* CreatePages(QWidget* parent);

    // What the pane tells the window.
    std::function<void()> OnActivate; // a double click on an item
    // Keys of the file list and the grid; key becomes 0 when handled.
    std::function<void(QObject* sender, int& key, Qt::KeyboardModifiers shift)> OnKeyDown;
    std::function<void(bool making)> OnMakingChange; // thumbnails are being made
    std::function<void()> OnSortChange;              // the views follow a new order

    // The shown folder: the list reads it, or merges it anew, and the views
    // follow. ReadFolder returns at once: the old folder's rows and
    // thumbnails go, the views grow as the names arrive, and done gets the
    // number listed once the folder is read (not for a read that another
    // folder's superseded).
    void ReadFolder(const QString& folder, std::function<void(int count)> done);
    void FolderShown(int count);
    int RereadFolder();
    void FolderReread(int count);

    // The views and the size. SetViewMode switches the pages and the thumbnails.
    void SetViewMode(TViewMode mode);
    void SetThumbSize(controls::TThumbSize size);
    void StopThumbs(bool clearAll);
    // A folder change: the worker is stopped and not waited for.
    void LeaveThumbs();
    void SetSortType(controls::TFileSortType order);
    // The hint about to be shown for control; the grid's hint is its cell's.
    void ShowHint(QString& hintStr, bool& canShow, controls::THintInfo& hintInfo, QWidget* control);
    void TopLeftChanged();

    // Selection of the view in use.
    int ItemCount() const;
    bool IsSelected(int index) const;
    bool MoreThanOneSelected() const;
    // Full paths of the selected items in item order; null when none is selected.
    std::unique_ptr<QStringList> GetSelectedFiles() const;
    QString GetFocusedFile() const;
    int FocusedIndex() const;
    void GridSelectionToList();
    void ListSelectionToGrid();
    void SelectAll();
    void InvertSelection();

    QStackedWidget* Pages = nullptr;
    controls::TJPEGFileListView* FileList = nullptr;
    controls::TImgGrid* ImgGrid = nullptr;
    std::unique_ptr<controls::TThumbCtrl> ThumbCtrl;
    // After the scheduler: it goes first and stops the worker.
    std::unique_ptr<controls::TThumbBinding> ThumbBinding;

    TViewMode ViewMode = vmList;                        // the view in use
    controls::TThumbSize ThumbSize = controls::tsSmall; // the grid's size in use

private:
    void FileListSortChange();
    void ListGrew(int count);

    const controls::TFileListItem* FSortCurrent = nullptr; // the grid's current item while sorting
    bool FGrewWhileReading = false;                        // the views showed rows before the folder was read
};

} // namespace lumi::browser
