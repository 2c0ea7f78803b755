// The folder pane (see FolderPane.h): the folder change, the refresh after
// changes on disk, and the watch over a shown folder that goes and comes back.
#include "browser/FolderPane.h"

#include "browser/NameUtils.h"
#include "controls/DirMonitor.h"
#include "controls/DirTree.h"
#include "controls/FldLocEdit.h"
#include "controls/History.h"
#include "platform/FileNames.h"
#include "platform/FileSystem.h"
#include "platform/NativeNames.h"
#include "platform/Paths.h"
#include "platform/Thread.h"

#include <QCoreApplication>
#include <QPointer>
#include <QScopedValueRollback>
#include <QTimer>

namespace lumi::browser {

using namespace controls;

namespace {

// How often a shown folder that went missing is looked for.
constexpr int ReturnLookMs = 1000;

} // namespace

TFolderPane::TFolderPane(QWidget* window) : FWindow(window) {
    History = std::make_unique<THistory>(window);
    DirMonitor = new TDirMonitor(window);
    // Folder names too, so the tree follows the shown folder's subfolders.
    DirMonitor->SetOptions({dmChFileName, dmChDirName, dmChAttr, dmChLastWrite});
    DirMonitor->SetWatchSubTree(false);
    DirMonitor->OnFilesChange = [this](TDirMonitor*) { DirMonitorFilesChange(); };
    // The watch's path lookup waits on a share that stops answering.
    DirMonitor->SetArmOnWorker(true);
    DirMonitor->OnWatchFailed = [this](TDirMonitor*) { WatchShownFolder(); };
    FReturnTimer = new QTimer(this);
    FReturnTimer->setInterval(ReturnLookMs);
    connect(FReturnTimer, &QTimer::timeout, this, &TFolderPane::LookForShownFolder);
}

TFolderPane::~TFolderPane() = default;

TFldLocEdit* TFolderPane::CreateLocationBox(QWidget* parent) {
    DirEdit = new TFldLocEdit(parent);
    DirEdit->SetDisplayFullPath(true);
    DirEdit->OnDirChange = [this](QObject*) { DirEditDirChange(); };
    return DirEdit;
}

TPDirTree* TFolderPane::CreateTree(QWidget* parent) {
    DirTree = new TPDirTree(parent);
    DirTree->setContextMenuPolicy(Qt::CustomContextMenu);
    DirTree->OnDirChange = [this](QObject*) { DirTreeDirChange(); };
    // Shown at once: a slow share may take a while to list the folder.
    DirTree->OnDirChoosing = [this](QObject*) { Status(ReadingText()); };
    return DirTree;
}

void TFolderPane::Close() {
    FClosed = true;
    FReturnTimer->stop();
}

void TFolderPane::Look(platform::TLatestJob& job, const QString& folder, TAsk ask,
                       std::function<void(const TLook&)> done) {
    auto look = std::make_shared<TLook>();
    const std::uint64_t generation = FGeneration;
    const QPointer<TFolderPane> self(this);
    // Waited for letting every message through, so the window answers and
    // the order of events stays that of a look made in place.
    const platform::TLatestJob::TEnd end = job.Run([folder, ask, look](const std::atomic<bool>& stop) {
        if (ask == laReadError) {
            look->ReadError = platform::FolderReadError(folder);
            return;
        }
        look->Exists = FolderExists(folder);
        if (look->Exists || ask != laNearest) return;
        QString nearest = folder;
        while (!stop.load() && !nearest.isEmpty() && !FolderExists(nearest) &&
               !platform::IsDriveRoot(nearest) && nearest != QLatin1String("/"))
            nearest = platform::ParentPath(nearest);
        look->Nearest = nearest;
    });
    // Another folder was chosen meanwhile: its own read tells.
    if (end != platform::TLatestJob::jeDone || !self || FClosed || generation != FGeneration) return;
    done(*look);
}

void TFolderPane::Status(const QString& text) {
    ++FStatusSerial;
    FStatus = text;
    if (OnStatus) OnStatus(text);
}

void TFolderPane::SelectFolder(const QString& folder) {
    if (folder.isEmpty()) return;
    // The tree reads the way to the folder on workers, the window answering.
    const QPointer<TFolderPane> self(this);
    const QString status = FStatus;
    const std::uint64_t generation = FGeneration;
    DirTree->SetDirectory(folder);
    if (!self) return;
    // No folder was found there: the shown one stays, and so does its status.
    if (generation == FGeneration && !Busy && FStatus == ReadingText() && status != FStatus &&
        DirTree->GetDirectory() == CurDir)
        Status(status);
}

void TFolderPane::DirTreeDirChange() {
    Busy = true;
    // Any other folder ends the wait for a lost one.
    if (DirTree->GetDirectory() != FLostFallback) {
        FLostFolder.clear();
        FLostFallback.clear();
    }
    // A notification lost on the way must not swallow a real change here.
    IgnoreChanges = 0;
    FOwnNames.clear();
    // A look at the folder shown before, held by a share that stopped
    // answering, must not keep this folder's looks from starting.
    FMonitorLook.Supersede();
    FWatchLook.Supersede();
    FLostLook.Supersede();
    FMonitorAgain = false;
    FAgainAboutFolders = false;
    CurDir = DirTree->GetDirectory();
    if (OnFolderChanging) OnFolderChanging(CurDir);
    DirEdit->ShowDirectory(CurDir);
    ReadShownFolder();
}

void TFolderPane::ReadShownFolder() {
    const QString folder = CurDir;
    const std::uint64_t generation = ++FGeneration;
    // The window stays usable while a slow or stopped share answers.
    Status(ReadingText());
    if (!ReadFolder) {
        FolderRead(folder, 0);
        return;
    }
    ReadFolder(folder, [this, folder, generation](int count) {
        // Another folder was chosen meanwhile: its own read tells.
        if (generation != FGeneration || FClosed) return;
        FolderRead(folder, count);
    });
}

void TFolderPane::FolderRead(const QString& folder, int count) {
    Busy = false;
    if (folder != CurDir) return;
    DirMonitor->SetDirectory(DirTree->GetDirectory());
    DirMonitor->SetActive(true);
    // Armed before the folder is said to be shown, so that nothing made
    // from then on is missed; the window answers meanwhile.
    const QPointer<TFolderPane> self(this);
    const std::uint64_t generation = FGeneration;
    platform::PumpUntil([this] { return !DirMonitor->ArmPending(); });
    if (!self || FClosed || generation != FGeneration || folder != CurDir) return;
    WatchShownFolder();
    QString note = FLostFallback == folder ? FLostNote : QString();
    FLostNote.clear();
    ShowReadResult(count, [this, note, count] {
        if (!note.isEmpty()) Status(note + QStringLiteral(" ") + StatusText(count));
    });
    if (OnFolderShown) OnFolderShown(count);
    History->AddFolder(folder);
}

void TFolderPane::DirEditDirChange() {
    if (DirEdit->Directory() != DirTree->GetDirectory()) SelectFolder(DirEdit->Directory());
}

void TFolderPane::DirMonitorFilesChange() {
    if (IgnoreChanges >= 1 && SwallowOwnRename()) {
        WatchShownFolder();
        return;
    }
    if (Busy) {
        WatchShownFolder();
        return;
    }
    // The tree's sync lists the whole folder: a report about files only
    // (a photo written into a folder of a million) leaves it out.
    const platform::TChangedNames& changed = DirMonitor->ChangedNames();
    const bool aboutFolders = changed.Whole || changed.Folders || changed.Names.isEmpty();
    // A report while the last one's look waits (a share that stopped
    // answering) is taken once that look is answered.
    if (FMonitorLook.Waiting()) {
        FMonitorAgain = true;
        FAgainAboutFolders = FAgainAboutFolders || aboutFolders;
        return;
    }
    Look(FMonitorLook, CurDir, laNearest, [this, aboutFolders](const TLook& look) {
        MonitorLooked(look, aboutFolders || FAgainAboutFolders);
    });
}

void TFolderPane::MonitorLooked(const TLook& look, bool aboutFolders) {
    FMonitorAgain = false;
    FAgainAboutFolders = false;
    // Before the folder is read, so that nothing made after the read is missed.
    WatchShownFolderKnowing(look.Exists);
    if (Busy) return;
    if (!look.Exists && LeaveLostFolderTo(CurDir, look.Nearest)) return;
    // Subfolders made or deleted in the shown folder show in the tree too.
    if (look.Exists && aboutFolders && DirTree->GetDirectory() == CurDir)
        DirTree->SyncChildren(DirTree->Selected());
    RefreshFromDisk();
}

void TFolderPane::ExpectOwnRename(const QString& oldName, const QString& newName) {
    ++IgnoreChanges;
    FOwnNames << oldName << newName;
}

void TFolderPane::OwnRenameFailed() {
    if (IgnoreChanges > 0) --IgnoreChanges;
    if (IgnoreChanges == 0) FOwnNames.clear();
}

bool TFolderPane::SwallowOwnRename() {
    // Another program's change may come in the same report as the rename's
    // own (the monitor waits for a burst to settle): only a report about
    // nothing but the renamed names is swallowed. The count goes down once
    // a report holds the rename, whether or not it holds more.
    const platform::TChangedNames& changed = DirMonitor->ChangedNames();
    const bool ownSeen = changed.Whole || changed.Names.intersects(FOwnNames);
    bool othersToo = changed.Whole;
    for (auto it = changed.Names.cbegin(); !othersToo && it != changed.Names.cend(); ++it)
        othersToo = !FOwnNames.contains(*it);
    if (ownSeen) {
        --IgnoreChanges;
        if (IgnoreChanges == 0) FOwnNames.clear();
    }
    return !othersToo;
}

void TFolderPane::RefreshFromDisk() {
    // The list lets messages through while its worker plans, so reports
    // keep coming during a refresh of a large folder: they are taken by one
    // more refresh once this one is merged, never by one inside it, which
    // would drop this one's work and could be dropped in turn.
    if (FRefreshing) {
        FRefreshAgain = true;
        return;
    }
    const QScopedValueRollback refreshing(FRefreshing, true);
    const std::uint64_t generation = FGeneration;
    do {
        FRefreshAgain = false;
        Status(QStringLiteral("Refreshing directory..."));
        const int n = RereadFolder ? RereadFolder() : 0;
        // Another folder was chosen meanwhile: its own read tells.
        if (generation != FGeneration || Busy || FClosed) return;
        ShowReadResult(n);
        if (OnFolderReread) OnFolderReread(n);
    } while (FRefreshAgain);
}

void TFolderPane::ShowReadResult(int count, std::function<void()> then) {
    if (count != 0) {
        Status(StatusText(count));
        if (then) then();
        return;
    }
    // Why nothing was listed is asked of the disk, which may not answer.
    const std::uint64_t serial = FStatusSerial;
    Look(FErrorLook, CurDir, laReadError, [this, serial, then = std::move(then)](const TLook& look) {
        // Something newer was said meanwhile.
        if (serial != FStatusSerial) return;
        if (look.ReadError != 0)
            Status(QStringLiteral("Cannot read folder: ") + platform::SystemErrorText(look.ReadError));
        else
            Status(StatusText(0));
        if (then) then();
    });
}

QString TFolderPane::ReadingText() {
    return QStringLiteral("Reading directory...");
}

QString TFolderPane::StatusText(int count) {
    return QString::number(count) + QStringLiteral(" file(s)");
}

void TFolderPane::LeaveLostFolder(std::function<void()> stays) {
    const QString lost = CurDir;
    Look(FLostLook, lost, laNearest, [this, lost, stays = std::move(stays)](const TLook& look) {
        if (CurDir != lost) return;
        if (look.Exists || !LeaveLostFolderTo(lost, look.Nearest)) {
            if (stays) stays();
        }
    });
}

bool TFolderPane::LeaveLostFolderTo(const QString& lost, const QString& nearest) {
    // A drive root has nowhere to go: it is looked for where it is.
    if (nearest.isEmpty() || nearest == lost) return false;
    // Not watched while it is gone; the folder shown in its place is.
    DirMonitor->SetActive(false);
    FLostFolder = lost;
    FLostFallback = nearest;
    FLostNote = QStringLiteral("The folder %1 no longer exists.").arg(lost);
    // The tree syncs the nearest folder it shows that still exists, which
    // moves the selection there; its folder change reads it.
    if (!DirTree->RefreshSelection() && DirTree->GetDirectory() != nearest) SelectFolder(nearest);
    if (CurDir != nearest) {
        // The tree went elsewhere (or nowhere): the note is not for that.
        FLostNote.clear();
        if (CurDir == lost) {
            FLostFolder.clear();
            FLostFallback.clear();
            DirMonitor->SetActive(true);
        }
    }
    WatchShownFolder();
    return CurDir != lost;
}

// The kernel drops the watch of a folder that is deleted, moved or
// unmounted, and nothing reports a folder made again at that path (a tool
// that recreates its output folder): it is watched anew when found.
void TFolderPane::WatchShownFolder() {
    const bool lookForLost = !FLostFolder.isEmpty() && CurDir == FLostFallback;
    if (!DirMonitor->Active() || DirMonitor->Watching()) {
        WatchShownFolderKnowing(true);
        return;
    }
    // The look still waited for answers this call too.
    if (lookForLost && !FReturnTimer->isActive()) FReturnTimer->start();
    if (FWatchLook.Waiting()) return;
    const QString folder = DirMonitor->Directory();
    Look(FWatchLook, folder, laExists, [this, folder](const TLook& look) {
        if (DirMonitor->Directory() == folder) WatchShownFolderKnowing(look.Exists);
    });
}

void TFolderPane::WatchShownFolderKnowing(bool exists) {
    // A lost folder is looked for while the folder shown in its place is.
    const bool lookForLost = !FLostFolder.isEmpty() && CurDir == FLostFallback;
    if (lookForLost && !FReturnTimer->isActive()) FReturnTimer->start();
    if (!DirMonitor->Active() || DirMonitor->Watching()) {
        if (!lookForLost) FReturnTimer->stop();
        return;
    }
    if (exists) {
        if (!lookForLost) FReturnTimer->stop();
        DirMonitor->SetActive(false);
        DirMonitor->SetActive(true);
    } else if (!FReturnTimer->isActive()) {
        FReturnTimer->start();
    }
}

void TFolderPane::LookForShownFolder() {
    if (!FClosed && !FLostFolder.isEmpty() && CurDir == FLostFallback) {
        // A tool that makes its output folder anew: the window goes back.
        if (Busy || FWatchLook.Waiting()) return;
        const QString back = FLostFolder;
        Look(FWatchLook, back, laExists, [this, back](const TLook& look) {
            if (!look.Exists || Busy || FLostFolder != back || CurDir != FLostFallback) return;
            FLostFolder.clear();
            FLostFallback.clear();
            FReturnTimer->stop();
            DirTree->SyncPath(back);
            SelectFolder(back);
        });
        return;
    }
    if (FClosed || !DirMonitor->Active() || DirMonitor->Watching() || DirMonitor->Directory() != CurDir) {
        FReturnTimer->stop();
        return;
    }
    if (Busy || FWatchLook.Waiting()) return;
    const QString folder = CurDir;
    Look(FWatchLook, folder, laExists, [this, folder](const TLook& look) {
        if (!look.Exists || Busy || CurDir != folder || DirMonitor->Directory() != folder) return;
        WatchShownFolderKnowing(true);
        RefreshFromDisk();
    });
}

void TFolderPane::Reload() {
    auto reread = [this] {
        if (DirTree->RefreshSelection()) return;
        DirTreeDirChange();
    };
    if (CurDir.isEmpty()) {
        reread();
        return;
    }
    // Whether the shown folder is still there is asked of a worker.
    LeaveLostFolder(reread);
}

void TFolderPane::UpDir() {
    const QString folder = DirTree->GetDirectory();
    if (folder.isEmpty() || folder == QLatin1String("/") || platform::IsDriveRoot(folder)) return;
    SelectFolder(platform::ParentPath(folder));
}

void TFolderPane::GoBack() {
    QString folder;
    History->GoBack(folder);
    HistorySelect(folder);
}

void TFolderPane::GoForward() {
    QString folder;
    History->GoForward(folder);
    HistorySelect(folder);
}

void TFolderPane::HistorySelect(const QString& folder) {
    if (folder.isEmpty()) return;
    // The tree reports no change for the folder it already shows (a step
    // onto the second entry of a refresh), so such a step lands here.
    if (folder == DirTree->GetDirectory())
        History->AddFolder(folder);
    else
        SelectFolder(folder);
}

void TFolderPane::DeleteContextFolder() {
    TDirTreeNode* node = DirTree->GetContextNode();
    if (!node) return;
    const bool shown = node == DirTree->Selected();
    const QString folder = DirTree->GetNodePath(node);
    if (shown) DirMonitor->SetActive(false);
    DirTree->DeleteFolder(node);
    // Declined or failed: the folder is still shown and must stay watched.
    if (shown && FolderExists(folder)) DirMonitor->SetActive(true);
}

} // namespace lumi::browser
