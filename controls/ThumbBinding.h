// The thumbnail glue between the file list, the thumbnail grid and the
// scheduler: it answers the grid's questions about each cell and the
// scheduler's about each item from the list items, runs the one worker,
// hands it the files the scheduler names and takes each finished thumbnail
// into its list item. Its owner only tells it of its own state changes: the
// thumbnail view shown or left, a list about to change, a new thumbnail
// size, closing. The busy sign (the window's logo) is the owner's, told
// through an event.
#pragma once

#include "controls/DJPEGThread.h"
#include "controls/ImgGrid.h"

#include <QImage>
#include <QObject>
#include <QPoint>
#include <QString>
#include <functional>
#include <optional>
#include <vector>

namespace lumi::controls {

class TJPEGFileListView;
class TThumbCtrl;

class TThumbBinding : public QObject {
public:
    // True when a worker starts making thumbnails; false when it has no file
    // left, is done or is stopped.
    using TMakingEvent = std::function<void(bool making)>;

    // Takes over the grid's picture, name, size-hint and scroll events and
    // the scheduler's three events; owns none of the three. The worker's
    // thumbnail edge follows the grid's size.
    TThumbBinding(TJPEGFileListView* list, TImgGrid* grid, TThumbCtrl* scheduler);
    // Stops a running worker first: its calls would reach this binding.
    ~TThumbBinding() override;

    TMakingEvent OnMakingChange;

    // The thumbnail view is shown: workers may start, and a walk starts over
    // the grid's visible cells.
    void Show();
    // The view is left: the worker is stopped, every thumbnail dropped, and
    // no worker starts until Show.
    void Hide();
    bool Shown() const { return FShown; }
    // Stops a running worker and waits for it, letting messages through;
    // with clearAll every thumbnail is dropped. Before every change of the
    // list's order or contents: a result is taken by index.
    void Stop(bool clearAll);
    // The same without waiting: a worker stuck in a file of a share that
    // stopped answering is left to end on its own, its results dropped.
    void StopWithoutWait(bool clearAll);
    // A new thumbnail edge; in the shown view every thumbnail is made anew.
    void SetThumbSize(TThumbSize size);
    // The grid's first visible cell moved with the list (a re-sort): the
    // window follows it, dropping what falls out.
    void GridMoved();
    // The list now holds another folder's count files: the walk starts over.
    void ListReplaced(int count);
    // The same folder read again holds count files: what lies beyond goes.
    void ListRecounted(int count);
    // The owner closes: the worker stops and none starts from then on. A
    // worker that does not end within a short while (stuck in a file of a
    // share that stopped answering) is left to itself, and so is one
    // stopped without waiting before.
    void Close();

    // The worker last created; valid while ThumbThreadRunning is set.
    TDJPEGThread* ThumbThread() const { return FThumbThread; }
    // The visible range as the scheduler is told it.
    int FirstVisible() const;
    int VisibleCount() const;

    // The scheduler's and the worker's requests.
    void StartMakeThumbs();
    void NeedFile(QString& fileName, QPoint& size);
    void ThumbReady(QString& fileName, QPoint& size);
    // Up to count files the walk hands out next, without moving it.
    std::vector<TThumbFile> Ahead(int count) const;
    void Done();
    bool HasThumb(int index) const;
    // Frees the thumbnails first .. first + count - 1 within the items; the
    // failure marks stay.
    void DeleteThumbs(int first, int count);

    // The grid's requests.
    void NeedBmp(int index, const QImage*& bitmap, bool& error) const;
    void NeedFileName(int index, QString& fileName) const;
    void NeedFileInfo(int index, QString& info) const;
    void TopLeftChanged();

private:
    // Hands out the scheduler's next item, remembered as the one the next
    // result belongs to; nothing when the walk is done.
    std::optional<TThumbFile> NextFile();
    void Making(bool making);

    TJPEGFileListView* FList;
    TImgGrid* FGrid;
    TThumbCtrl* FScheduler;
    TDJPEGThread* FThumbThread = nullptr;
    QString FThumbFile; // the file handed to the worker last
    bool FShown = false;
    bool FClosed = false;
};

} // namespace lumi::controls
