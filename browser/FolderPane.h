// The main window's folder side: the folder tree, the location box, the
// history, the folder monitor and the state of the shown folder. Every
// change of the shown folder comes through the tree's folder-change event;
// the pane reads the folder through the list it is given, watches it, and
// tells the rest of the window "folder shown (n files)" and "folder re-read".
#pragma once

#include "platform/Handover.h"

#include <QObject>
#include <QSet>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>

class QTimer;
class QWidget;

namespace lumi::controls {
class TDirMonitor;
class TFldLocEdit;
class THistory;
class TPDirTree;
} // namespace lumi::controls

namespace lumi::browser {

class TFolderPane final : public QObject {
public:
    // The history's menu and the monitor belong to window.
    explicit TFolderPane(QWidget* window);
    ~TFolderPane() override;
    TFolderPane(const TFolderPane&) = delete;
    TFolderPane& operator=(const TFolderPane&) = delete;

    // The pane's controls, made into the window's panels.
    controls::TFldLocEdit* CreateLocationBox(QWidget* parent);
    controls::TPDirTree* CreateTree(QWidget* parent);

    // What the pane asks of the window's list and tells the window.
    // A folder is about to be read (it is CurDir now): the caption follows
    // and the thumbnail worker stops.
    std::function<void(const QString& folder)> OnFolderChanging;
    // The list reads folder away from the interface thread and calls done
    // with the number of files listed once it has; a read that is
    // superseded (by another folder's) may never call it.
    std::function<void(const QString& folder, std::function<void(int count)> done)> ReadFolder;
    // The list merges the shown folder's names anew; the number listed.
    std::function<int()> RereadFolder;
    // The shown folder was read (a folder change) or re-read (a change on disk).
    std::function<void(int count)> OnFolderShown;
    std::function<void(int count)> OnFolderReread;
    // Status panel 0.
    std::function<void(const QString& text)> OnStatus;

    // Selects folder in the tree, whose folder change then reads it.
    void SelectFolder(const QString& folder);
    // The tree's folder-change event: the one place a folder is read.
    void DirTreeDirChange();
    // The location box chose a folder.
    void DirEditDirChange();
    // The monitor's report of changes in the shown folder.
    void DirMonitorFilesChange();
    // The list follows what the shown folder holds now.
    void RefreshFromDisk();
    // F5: a shown folder that is gone gives way to its nearest existing
    // parent; else the shown folder is read again.
    void Reload();
    // The shown folder went away (renamed, moved or deleted): the nearest
    // folder above it that exists is shown instead, with its real
    // subfolders in the tree, and the status says that the folder is gone.
    // The way up is looked at on a worker; then stays runs, unless another
    // folder was chosen meanwhile, when the window stays (a drive root has
    // nowhere to go, or the folder is there after all).
    void LeaveLostFolder(std::function<void()> stays = nullptr);
    void UpDir();
    void GoBack();
    void GoForward();
    // The history's jump: the folder is selected in the tree.
    void HistorySelect(const QString& folder);
    // The tree's popup "Delete": the shown folder is not watched while it goes.
    void DeleteContextFolder();
    // The window closes: no return of the shown folder is looked for.
    void Close();
    // A rename of the window's own in the shown folder is about to be made:
    // its report is swallowed when it is about these names only.
    void ExpectOwnRename(const QString& oldName, const QString& newName);
    // The rename expected last was not made.
    void OwnRenameFailed();

    controls::TPDirTree* DirTree = nullptr;
    controls::TFldLocEdit* DirEdit = nullptr; // the location box
    std::unique_ptr<controls::THistory> History;
    controls::TDirMonitor* DirMonitor = nullptr;

    // The shown folder's state.
    QString CurDir;
    bool Busy = false;     // a folder change is running: the shown folder is being read
    int IgnoreChanges = 0; // monitor reports still to be swallowed (own renames)

private:
    // Reads the shown folder and hands the result to FolderRead; a result
    // for a folder that is no longer shown is dropped there.
    void ReadShownFolder();
    void FolderRead(const QString& folder, int count);
    // Keeps the shown folder watched: a folder that lost its watch is
    // watched anew, and one that is missing is looked for once a second;
    // so is a lost folder while the folder shown in its place still is.
    // The existence of the folder is looked at on a worker.
    void WatchShownFolder();
    // The same, knowing whether the watched folder exists.
    void WatchShownFolderKnowing(bool exists);
    void LookForShownFolder();
    // The count after a read, or why the folder could not be read (looked
    // at on a worker when nothing was listed); then runs after it is said.
    void ShowReadResult(int count, std::function<void()> then = nullptr);
    // False when the window stays at lost.
    bool LeaveLostFolderTo(const QString& lost, const QString& nearest);
    // What a worker found of a folder on disk.
    struct TLook {
        bool Exists = false;
        QString Nearest; // the nearest folder above that exists, when asked
        int ReadError = 0;
    };
    enum TAsk : std::uint8_t { laExists, laNearest, laReadError };
    // Looks at folder on job's worker; done gets the answer on the
    // interface thread unless another folder was chosen meanwhile or the
    // window closes. A share that stops answering holds the worker only.
    void Look(platform::TLatestJob& job, const QString& folder, TAsk ask,
              std::function<void(const TLook&)> done);
    // The monitor's report once the shown folder was looked at.
    void MonitorLooked(const TLook& look, bool aboutFolders);
    static QString StatusText(int count);
    static QString ReadingText();
    void Status(const QString& text);

    // Swallows the report of an own rename; false when the report must be
    // taken: it is about other changes too.
    bool SwallowOwnRename();

    QWidget* FWindow;
    QSet<QString> FOwnNames; // the names the own renames still expected touch
    // The shown folder that went away, and the folder shown in its place;
    // the lost one is shown again when it is back while that one is shown.
    QString FLostFolder;
    QString FLostFallback;
    QString FLostNote;              // said with the next count
    QString FStatus;                // what panel 0 says now
    QTimer* FReturnTimer = nullptr; // runs while the shown folder is missing
    // Counts folder changes: a read's result for an earlier one is dropped.
    std::uint64_t FGeneration = 0;
    bool FClosed = false;
    bool FRefreshing = false;   // a refresh after changes on disk runs
    bool FRefreshAgain = false; // and a report came meanwhile
    // The checks of the shown folder on disk, each on its own worker; one
    // still waited for is not started again, so a stopped share holds one
    // worker of each kind at most.
    platform::TLatestJob FMonitorLook;
    platform::TLatestJob FWatchLook;
    platform::TLatestJob FLostLook;
    platform::TLatestJob FErrorLook;
    bool FMonitorAgain = false; // a report came while the last was looked at
    bool FAgainAboutFolders = false;
    std::uint64_t FStatusSerial = 0; // counts what panel 0 was told
};

} // namespace lumi::browser
