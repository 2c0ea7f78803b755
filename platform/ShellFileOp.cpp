// The shell's file operations on POSIX file systems; see ShellFileOp.h.
#include "platform/ShellFileOp.h"

#include "platform/FileStream.h"
#include "platform/FileSystem.h"
#include "platform/NativeNames.h"
#include "platform/Paths.h"
#include "platform/Thread.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QRegularExpression>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace lumi::platform {

namespace {

TShellFileOp::TProgressHook& ProgressHook() {
    static TShellFileOp::TProgressHook hook;
    return hook;
}

TFileOpDialogs& Dialogs() {
    static TFileOpDialogs dialogs;
    return dialogs;
}

TFileOpAnswer CautiousAnswer(const TFileOpQuestion& question) {
    if (question.Answers & faCancel) return faCancel;
    if (question.Answers & faNo) return faNo;
    return question.Default;
}

TFileOpAnswer AskUser(const TFileOpQuestion& question) {
    if (auto& ask = Dialogs().Ask) return ask(question);
    return CautiousAnswer(question);
}

// A long list shows its progress at once: the window answers from the start.
constexpr int ManyItems = 1000;
constexpr int ProgressAfterMs = 1000;

} // namespace

// What an operation that runs on a worker shares with the interface thread,
// which shows its progress and asks its questions.
struct TBackground {
    std::mutex Mutex;
    TFileOpProgress Last; // the newest step
    bool Stepped = false; // a step since the window last looked
    std::atomic<bool> Cancel{false};
    // The interface thread's only: the owner of the questions and the
    // progress window, while the context the operation runs for lives.
    QWidget* Owner = nullptr;
    QPointer<QObject> Context;
    QWidget* LiveOwner() const { return Context ? Owner : nullptr; }
};

namespace {

bool& ForceCrossDevice() {
    static bool force = false;
    return force;
}

QByteArray Native(const QString& path) {
    return NativeName(path);
}

// The status of path, the system's reason left in errno where there is none.
bool StatusOf(const QString& path, TLinkRule rule, TFileStatus& st) {
    int error = 0;
    const auto status = FileStatus(path, rule, &error);
    if (!status) {
        errno = error;
        return false;
    }
    st = *status;
    return true;
}
bool LStat(const QString& path, TFileStatus& st) {
    return StatusOf(path, lrNoFollow, st);
}
bool Stat(const QString& path, TFileStatus& st) {
    return StatusOf(path, lrFollow, st);
}

QString ErrorText(int error) {
    return SystemErrorText(error);
}

// A name the operations may create: no path separator, no NUL, not "." or "..".
bool IsAcceptableTargetName(const QString& name) {
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") &&
           !name.contains(QChar(0)) && !name.contains(PathDelim);
}

// What one step of the work came to.
enum TStep : std::uint8_t { stOk, stSkipped, stCancelled, stError };

struct TFailure {
    int Error = 0;
    QString Text; // when not a plain errno
};

// The entries of a folder other than "." and "..".
bool ReadNames(const QString& folder, QStringList& names, TFailure& failure) {
    failure.Error = FolderNames(folder, names);
    return failure.Error == 0;
}

// Whether folder is the folder outer or lies anywhere inside it. The real
// folders on the way up are compared by device and inode, so that neither a
// link on the way nor a second mount of a folder hides it; a folder yet to
// be made counts by the nearest one that exists.
bool FolderLiesWithin(QString folder, const TFileStatus& outer) {
    QString step = CanonicalPath(folder);
    while (step.isEmpty()) {
        folder = ParentPath(folder);
        if (folder.isEmpty()) return false;
        step = CanonicalPath(folder);
    }
    for (;;) {
        TFileStatus st;
        if (Stat(step, st) && st.SameFileAs(outer)) return true;
        if (step == QLatin1String("/")) return false;
        step = ParentPath(step);
        if (step.isEmpty()) return false;
    }
}

// ---- the freedesktop Trash
//
// Qt's own move to the Trash goes by its encoding of the name, which loses
// the bytes that are not UTF-8, so the Trash is served here by the
// freedesktop.org Trash rules (version 1.0): a file goes to the home Trash when
// it lies on the same file system, else to $topdir/.Trash/$uid (when
// $topdir/.Trash is a sticky folder and no link) or $topdir/.Trash-$uid. The
// record in info/ is made first with O_EXCL, which reserves the name in
// files/; its Path is the original path's bytes, percent-encoded.

// The mount point that holds path: the highest folder on its device.
QByteArray TopDirOf(const QByteArray& path, std::uint64_t device) {
    QByteArray top = path;
    for (;;) {
        const qsizetype slash = top.lastIndexOf('/');
        if (slash < 0) return QByteArray();
        const QByteArray parent = slash == 0 ? QByteArrayLiteral("/") : top.left(slash);
        if (parent == top) return top;
        const auto st = FileStatus(PathFromNative(parent));
        if (!st || st->Device != device) return top;
        top = parent;
    }
}

// A Trash folder of ours: made when missing, never a link, ours alone.
bool TrashFolderReady(const QByteArray& folder) {
    const QString path = PathFromNative(folder);
    const int made = MakeFolder(path, 0700);
    if (made != 0 && made != EEXIST) return false;
    const auto st = FileStatus(path, lrNoFollow);
    return st && st->IsFolder() && st->Owner == ::geteuid() && AccessError(path, arWrite | arSearch) == 0;
}

bool TrashReady(const QByteArray& trash) {
    return TrashFolderReady(trash) && TrashFolderReady(trash + "/files") && TrashFolderReady(trash + "/info");
}

// The Trash of the file system of a file on device, and the folder its
// records' relative paths start from ("" for absolute paths).
bool TopDirTrash(const QByteArray& path, std::uint64_t device, QByteArray& trash, QByteArray& relativeTo) {
    const QByteArray top = TopDirOf(path, device);
    if (top.isEmpty()) return false;
    const QByteArray base = top == "/" ? QByteArray() : top;
    const QByteArray uid = QByteArray::number(::geteuid());
    const QByteArray shared = base + "/.Trash";
    const auto st = FileStatus(PathFromNative(shared), lrNoFollow);
    if (st && st->IsFolder() && (st->Mode & S_ISVTX) && TrashReady(shared + '/' + uid)) {
        trash = shared + '/' + uid;
        relativeTo = top;
        return true;
    }
    const QByteArray own = base + "/.Trash-" + uid;
    if (!TrashReady(own)) return false;
    trash = own;
    relativeTo = top;
    return true;
}

// The name an item gets in files/ at the n-th try: its own, with ".n" from
// the second try, where that and its record's name ("<name>.trashinfo")
// both fit in the 255 bytes a name may have; else its start cut to fit, on a
// character's boundary, with its extension kept. The record keeps the full
// original path, so nothing of the name is lost.
QByteArray TrashedName(const QByteArray& name, int n) {
    constexpr qsizetype NameMax = 255;
    const QByteArray suffix = n == 1 ? QByteArray() : '.' + QByteArray::number(n);
    const qsizetype room = NameMax - qsizetype(sizeof(".trashinfo") - 1) - suffix.size();
    if (name.size() <= room) return name + suffix;
    const qsizetype dot = name.lastIndexOf('.');
    const QByteArray ext = dot > 0 && name.size() - dot <= 16 ? name.mid(dot) : QByteArray();
    qsizetype cut = room - ext.size();
    // Back off over UTF-8 continuation bytes, so that the cut does not split
    // a character (at most three of them belong to one).
    for (int back = 0; back < 3 && cut > 1 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80; ++back)
        --cut;
    return name.left(cut) + ext + suffix;
}

QByteArray TrashInfo(const QByteArray& originalPath) {
    return "[Trash Info]\nPath=" + originalPath.toPercentEncoding("/") + "\nDeletionDate=" +
           QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-ddThh:mm:ss")).toLatin1() + '\n';
}

class TRunner {
public:
    TRunner(TShellFileOp& op) : FOp(op) { FClock.start(); }

    void Run();

    bool Aborted = false;
    int Errors = 0;
    // Set when the operation runs on a worker.
    TBackground* Background = nullptr;

private:
    // Asked on the interface thread, wherever the work runs.
    TFileOpAnswer Ask(const TFileOpQuestion& question);
    // A source entry a move's copy has taken, with its status then.
    struct TTaken {
        QString Path;
        TFileStatus St;
    };

    // ---- prompts and progress
    bool Progress(const QString& source, const QString& target, std::int64_t done, std::int64_t total);
    TFileOpAnswer AskError(const QString& what, const TFailure& failure);
    // force: asked even where the flags answer for the user.
    bool Confirm(const QString& caption, const QString& text, bool force = false);
    // Says what could not be done, with OK as the only answer; counts as an error.
    void Tell(const QString& text);
    // After an item: says which folders where file systems are mounted stayed.
    void TellStayed();
    // Removes what copies that no longer run left in a folder this
    // operation writes into, once per folder.
    void CleanFolder(const QString& folder);
    QString Verb() const;
    QString ErrorCaption() const;

    // ---- work
    void CopyOrMove();
    void Delete();
    // The sources that may go; the others are counted as errors and said once.
    QStringList Deletable(const QStringList& sources);
    void Rename();
    // Runs step until it succeeds, is skipped or cancelled, asking after each error.
    template <class F> TStep WithRetry(const QString& what, F step);
    // A link given as a source is followed; links found inside folders stay links.
    TStep CopyItem(const QString& source, const QString& target, bool verify, TFailure& failure,
                   bool topLevel = true);
    // follow: the source was a link given as a source of a copy.
    TStep CopyFile(const QString& source, const QString& target, const TFileStatus& st, bool verify,
                   TFailure& failure, bool follow);
    TStep CopyLink(const QString& source, const QString& target, const TFileStatus& st, TFailure& failure);
    TStep CopyDir(const QString& source, const QString& target, const TFileStatus& st, bool verify,
                  TFailure& failure);
    TStep MoveItem(const QString& source, const QString& target, TFailure& failure);
    // After a move's copy: removes the source entries the copy took, as they
    // were when it took them; anything else (an entry that arrived or
    // changed meanwhile) stays, with the folders that hold it.
    TStep RemoveCopied(const QString& source, const std::vector<TTaken>& taken, TFailure& failure);
    // Runs step(from, to, failure) for every entry of the folder source and its
    // place in target, asking first where a file would be replaced.
    template <class F>
    TStep EachChild(const QString& source, const QString& target, TFailure& failure, F step);
    TStep RemoveTree(const QString& path, TFailure& failure);
    TStep TrashItem(const QString& path, TFailure& failure);
    // followLink: the source is a link given as a source of a copy, which
    // copies what it leads to.
    TStep CheckTarget(const QString& source, const QString& target, const TFileStatus& srcStat,
                      TFailure& failure, bool followLink = false);
    bool EnsureFolder(const QString& folder);
    // Whether the user may not write the existing file target; asked about
    // before it is replaced, whatever the flags say.
    TStep AskReadOnly(const QString& target, TFailure& failure);
    // What this operation made at a target, so that a move that fails half
    // way can take it back.
    void Created(const QString& path);
    void RemoveCreatedSince(std::size_t mark);
    void Written(const QString& path);

    // Where the copy of a move across file systems notes what it took;
    // nothing outside one. A folder comes after its entries.
    std::vector<TTaken>* FTaken = nullptr;
    // The folder a copy started from, held open, so that the entries below
    // it are opened with no link on the way from there.
    QString FAnchorPath;
    TOpenFolder FAnchor;
    // Folders below an item where another file system is mounted, which
    // the item's copy or removal did not enter.
    QStringList FStayed;
    // The target folders cleared of dead copies' temporaries.
    std::set<QString> FCleaned;
    // The first file whose attributes or ACL the target could not hold.
    QString FAttributesLost;

    struct TMade {
        QString Path;
        std::uint64_t Dev;
        std::uint64_t Ino;
    };

    TShellFileOp& FOp;
    // Files this operation has written; no later pair may replace one.
    std::set<std::pair<std::uint64_t, std::uint64_t>> FWritten;
    std::vector<TMade> FCreated;
    // The folders this operation has made, which are never a source.
    std::set<std::pair<std::uint64_t, std::uint64_t>> FMadeFolders;
    std::vector<char> FBuffer; // the read/write fallback's, one for every file
    QElapsedTimer FClock;
    std::unique_ptr<TFileOpProgressWindow> FWindow;
    qint64 FLastPump = 0;
    bool FCancelled = false;
    bool FYesToAll = false;
    int FItem = 0;
    int FItemCount = 0;
};

namespace {

struct TOpTexts {
    const char* Verb;    // "Cannot copy ..."
    const char* Doing;   // "Copying ..."
    const char* Caption; // of error questions
};

const TOpTexts& OpTexts(TFileOperation op) {
    static const TOpTexts texts[] = {{"rename", "Renaming", "Error Renaming File or Folder"},
                                     {"move", "Moving", "Error Moving File or Folder"},
                                     {"copy", "Copying", "Error Copying File or Folder"},
                                     {"delete", "Deleting", "Error Deleting File or Folder"},
                                     {"rename", "Renaming", "Error Renaming File or Folder"}};
    return texts[op <= foRename ? op : 0];
}

} // namespace

QString TRunner::Verb() const {
    return QString::fromLatin1(OpTexts(FOp.Operation).Verb);
}

QString TRunner::ErrorCaption() const {
    return QString::fromLatin1(OpTexts(FOp.Operation).Caption);
}

// The progress window's text and position for a step.
QString ProgressText(TFileOperation op, const QString& source) {
    return QStringLiteral("%1 \"%2\"...").arg(QString::fromLatin1(OpTexts(op).Doing), LastPathPart(source));
}

int ProgressPermille(const TFileOpProgress& p) {
    const double part = p.FileBytes > 0 ? double(p.FileBytesDone) / double(p.FileBytes) : 0.0;
    return int(1000.0 * (p.ItemIndex + part) / std::max(1, p.ItemCount));
}

bool TRunner::Progress(const QString& source, const QString& target, std::int64_t done, std::int64_t total) {
    if (FCancelled) return false;
    const TFileOpProgress p{FOp.Operation, source, target, FItem, FItemCount, done, total};
    if (auto& hook = ProgressHook()) {
        if (!hook(p)) {
            FCancelled = true;
            return false;
        }
    }
    if (Background) {
        // The interface thread looks at the newest step when it draws.
        {
            std::lock_guard<std::mutex> lock(Background->Mutex);
            Background->Last = p;
            Background->Stepped = true;
        }
        if (Background->Cancel.load()) FCancelled = true;
        return !FCancelled;
    }
    if (FOp.Flags & fofSilent) return true;
    const qint64 elapsed = FClock.elapsed();
    if (!FWindow && (elapsed >= ProgressAfterMs || FItemCount >= ManyItems) && QCoreApplication::instance() &&
        Dialogs().OpenProgress) {
        FWindow = Dialogs().OpenProgress(FOp.Owner, QString::fromLatin1(OpTexts(FOp.Operation).Doing) +
                                                        QStringLiteral("..."));
    }
    if (FWindow) {
        if (!(FOp.Flags & fofSimpleProgress)) FWindow->SetText(ProgressText(FOp.Operation, source));
        FWindow->SetPosition(ProgressPermille(p));
        if (elapsed - FLastPump >= 50) {
            FLastPump = elapsed;
            QCoreApplication::processEvents();
        }
        if (FWindow->Cancelled()) FCancelled = true;
    }
    return !FCancelled;
}

TFileOpAnswer TRunner::Ask(const TFileOpQuestion& question) {
    if (!Background || IsInterfaceThread()) return AskUser(question);
    TFileOpAnswer answer = faNone;
    TBackground* const background = Background;
    Synchronize([&] {
        TFileOpQuestion q = question;
        q.Owner = background->LiveOwner();
        // With nobody left to ask (the window has closed, the program
        // ends), the cautious answer.
        answer = background->Cancel.load() ? CautiousAnswer(q) : AskUser(q);
    });
    return answer;
}

TFileOpAnswer TRunner::AskError(const QString& what, const TFailure& failure) {
    const QString reason = failure.Text.isEmpty() ? ErrorText(failure.Error) : failure.Text;
    TFileOpAnswers answers = faRetry | faCancel;
    if (FItemCount > 1) answers |= faSkip;
    const QString text = QStringLiteral("Cannot %1 \"%2\": %3.").arg(Verb(), what, reason);
    return Ask({FOp.Owner, ErrorCaption(), text, fqError, answers, faRetry});
}

void TRunner::CleanFolder(const QString& folder) {
    if (!folder.isEmpty() && FCleaned.insert(folder).second)
        RemoveStaleTemporaries(folder, {QStringLiteral(".lumi-copy-"), QStringLiteral(".lumi-replace-")});
}

void TRunner::Tell(const QString& text) {
    ++Errors;
    Ask({FOp.Owner, ErrorCaption(), text, fqError, faOk, faOk});
}

void TRunner::TellStayed() {
    if (FStayed.isEmpty()) return;
    QStringList names;
    for (const QString& path : FStayed.mid(0, 5))
        names << QStringLiteral("\"%1\"").arg(path);
    if (FStayed.size() > 5) names << QStringLiteral("%1 more").arg(FStayed.size() - 5);
    const QString what = names.join(QStringLiteral(", "));
    const bool one = FStayed.size() == 1;
    FStayed.clear();
    if (FOp.Operation == foCopy)
        Tell(QStringLiteral("%1 %2 not copied: another file system is mounted there.")
                 .arg(what, one ? QStringLiteral("was") : QStringLiteral("were")));
    else
        Tell(QStringLiteral("%1 %2 where %3: another file system is mounted there, so the folders that hold "
                            "it stay too.")
                 .arg(what, one ? QStringLiteral("stays") : QStringLiteral("stay"),
                      one ? QStringLiteral("it is") : QStringLiteral("they are")));
}

bool TRunner::Confirm(const QString& caption, const QString& text, bool force) {
    if ((!force && (FOp.Flags & fofNoConfirmation)) || FYesToAll) return true;
    TFileOpAnswers answers = faYes | faNo;
    if (FItemCount > 1 && FOp.Operation != foDelete) answers |= faYesToAll | faCancel;
    const TFileOpAnswer answer = Ask({FOp.Owner, caption, text, fqConfirm, answers, faYes});
    if (answer == faYesToAll) FYesToAll = true;
    if (answer == faYes || answer == faYesToAll) return true;
    Aborted = true;
    if (answer == faCancel) FCancelled = true;
    return false;
}

template <class F> TStep TRunner::WithRetry(const QString& what, F step) {
    for (;;) {
        TFailure failure;
        const TStep result = step(failure);
        if (result != stError) return result;
        const TFileOpAnswer answer = AskError(what, failure);
        if (answer == faRetry) continue;
        ++Errors;
        if (answer == faSkip) return stSkipped;
        FCancelled = true;
        return stCancelled;
    }
}

bool TRunner::EnsureFolder(const QString& folder) {
    TFileStatus st;
    if (Stat(folder, st) && st.IsFolder()) return true;
    if (!(FOp.Flags & (fofNoConfirmMkDir | fofNoConfirmation)) && !FYesToAll) {
        const TFileOpAnswer answer =
            Ask({FOp.Owner, QStringLiteral("Confirm Folder Create"),
                 QStringLiteral("The folder \"%1\" does not exist.\nDo you want to create it?").arg(folder),
                 fqConfirm, faYes | faNo, faYes});
        if (answer != faYes) {
            Aborted = true;
            FCancelled = true;
            return false;
        }
    }
    const TStep made = WithRetry(folder, [&](TFailure& f) {
        f.Error = MakePath(folder);
        return f.Error == 0 ? stOk : stError;
    });
    return made == stOk;
}

void TRunner::Run() {
    switch (FOp.Operation) {
    case foCopy:
    case foMove:
        CopyOrMove();
        break;
    case foDelete:
        Delete();
        break;
    case foRename:
        Rename();
        break;
    default:
        ++Errors;
        break;
    }
    if (FCancelled) Aborted = true;
}

// ---- copy and move

TStep TRunner::CheckTarget(const QString& source, const QString& target, const TFileStatus& srcStat,
                           TFailure& failure, bool followLink) {
    if (!IsAcceptableTargetName(LastPathPart(target))) {
        failure.Text = QStringLiteral("the name \"%1\" is not valid").arg(LastPathPart(target));
        return stError;
    }
    TFileStatus outer = srcStat;
    if (followLink && srcStat.Type == etLink && !Stat(source, outer)) outer = srcStat;
    if (outer.IsFolder() && (PathIsWithin(target, source) || FolderLiesWithin(ParentPath(target), outer))) {
        failure.Text = QStringLiteral("the destination folder is inside the source folder");
        return stError;
    }
    TFileStatus dst;
    if (!LStat(target, dst)) return stOk;
    if (!dst.IsFolder() && FWritten.count({dst.Device, dst.Inode})) {
        failure.Text = QStringLiteral("another file of this operation has just been written to this name");
        return stError;
    }
    TFileStatus dstFollowed, srcFollowed;
    const bool followed = Stat(target, dstFollowed) && Stat(source, srcFollowed);
    if (srcStat.SameFileAs(dst) || (followed && srcFollowed.SameFileAs(dstFollowed))) {
        failure.Text = QStringLiteral("the source and destination are the same file");
        return stError;
    }
    if (srcStat.IsFolder() != dst.IsFolder()) {
        failure.Text = srcStat.IsFolder() ? QStringLiteral("a file with this name already exists")
                                          : QStringLiteral("a folder with this name already exists");
        return stError;
    }
    if (!dst.IsFolder()) {
        const TStep readOnly = AskReadOnly(target, failure);
        if (readOnly != stError) return readOnly;
        failure = TFailure{};
    }
    const QString text =
        srcStat.IsFolder()
            ? QStringLiteral("The folder \"%1\" already exists.\nDo you want to merge the folders?")
                  .arg(target)
            : QStringLiteral("The file \"%1\" already exists.\nDo you want to replace it?").arg(target);
    // A file the collision check did not see in the way is not replaced unasked.
    const bool answered = dst.IsFolder() || !FOp.Plan || FOp.Plan->Replace.contains(target);
    return Confirm(QStringLiteral("Confirm File Replace"), text, !answered) ? stOk : stSkipped;
}

TStep TRunner::AskReadOnly(const QString& target, TFailure& failure) {
    TFileStatus st;
    if (!Stat(target, st) || !st.IsFile()) return stError;
    const bool readOnly = (st.Mode & 0222) == 0 || AccessError(target, arWrite) == EACCES;
    if (!readOnly) return stError;
    const TFileOpAnswer answer =
        Ask({FOp.Owner, QStringLiteral("Confirm File Replace"),
             QStringLiteral("The file \"%1\" is read-only.\nDo you want to replace it?").arg(target),
             fqWarning, faYes | faNo | faCancel, faNo});
    if (answer == faYes) return stOk;
    Aborted = true;
    if (answer == faNo) return stSkipped;
    FCancelled = true;
    return stCancelled;
}

void TRunner::Created(const QString& path) {
    TFileStatus st;
    if (!LStat(path, st)) return;
    FCreated.push_back({path, st.Device, st.Inode});
    if (st.IsFolder()) FMadeFolders.insert({st.Device, st.Inode});
}

void TRunner::Written(const QString& path) {
    TFileStatus st;
    if (LStat(path, st)) FWritten.insert({st.Device, st.Inode});
}

void TRunner::RemoveCreatedSince(std::size_t mark) {
    // Newest first: a folder's entries go before the folder. Only what is
    // still the entry this operation made is removed.
    while (FCreated.size() > mark) {
        const TMade made = FCreated.back();
        FCreated.pop_back();
        TFileStatus st;
        if (!LStat(made.Path, st) || st.Device != made.Dev || st.Inode != made.Ino) continue;
        if (st.IsFolder())
            RemoveEmptyFolder(made.Path);
        else
            RemoveFile(made.Path);
    }
}

void TRunner::CopyOrMove() {
    QStringList targets;
    // The target folder is made only for an item that may go into it, so a
    // copy refused for going into its own source makes nothing there.
    QString folder;
    bool folderReady = false;
    if (FOp.Flags & fofMultiDestFiles) {
        if (FOp.Targets.size() != FOp.Sources.size()) {
            ++Errors;
            return;
        }
        targets = FOp.Targets;
    } else {
        if (FOp.Targets.size() != 1 || FOp.Targets[0].isEmpty()) {
            ++Errors;
            return;
        }
        folder = NormalizePath(FOp.Targets[0]);
        for (const QString& s : FOp.Sources)
            targets << (folder.endsWith(PathDelim) ? folder : folder + PathDelim) + LastPathPart(s);
    }
    FItemCount = int(FOp.Sources.size());
    for (FItem = 0; FItem < FItemCount && !FCancelled; ++FItem) {
        const QString source = NormalizePath(FOp.Sources[FItem]);
        const QString target = NormalizePath(targets[FItem]);
        if (!Progress(source, target, 0, 0)) break;
        TFileStatus st;
        if (!LStat(source, st)) {
            const TStep found = WithRetry(source, [&](TFailure& f) {
                if (LStat(source, st)) return stOk;
                f.Error = errno;
                return stError;
            });
            if (found != stOk) continue;
        }
        if ((FOp.Flags & fofFilesOnly) && st.IsFolder()) continue;
        const TStep checked = WithRetry(
            source, [&](TFailure& f) { return CheckTarget(source, target, st, f, FOp.Operation == foCopy); });
        if (checked != stOk) continue;
        if (FOp.Flags & fofMultiDestFiles) {
            if (!EnsureFolder(ParentPath(target))) break;
        } else if (!folderReady) {
            if (!EnsureFolder(folder)) break;
            folderReady = true;
        }
        CleanFolder(ParentPath(target));
        WithRetry(source, [&](TFailure& f) {
            FStayed.clear();
            return FOp.Operation == foCopy ? CopyItem(source, target, false, f) : MoveItem(source, target, f);
        });
        TellStayed();
    }
    if (!FAttributesLost.isEmpty())
        Ask({FOp.Owner, ErrorCaption(),
             QStringLiteral("The file system of the target cannot hold all extended attributes or access "
                            "control lists, so some were not kept (first of them: \"%1\").")
                 .arg(FAttributesLost),
             fqWarning, faOk, faOk});
}

template <class F>
TStep TRunner::EachChild(const QString& source, const QString& target, TFailure& failure, F step) {
    TFileStatus listed;
    if (!LStat(source, listed)) {
        failure.Error = errno;
        return stError;
    }
    QStringList names;
    if (!ReadNames(source, names, failure)) return stError;
    // Anything left behind makes the whole folder count as skipped, so a move
    // never deletes a source folder that was not copied in full.
    bool skipped = false;
    for (const QString& name : names) {
        const QString from = source + PathDelim + name;
        QString to = target + PathDelim + name;
        if (FOp.Plan) {
            if (FOp.Plan->Skip.contains(to)) {
                skipped = true;
                continue;
            }
            if (const auto renamed = FOp.Plan->RenameTo.constFind(to); renamed != FOp.Plan->RenameTo.cend())
                to = *renamed;
        }
        TFileStatus fromStat, toStat;
        if (!LStat(from, fromStat)) {
            // An entry that has gone since the listing was not copied: that is
            // said, never passed over. When the folder itself has gone or is
            // another one now, none of the rest can be reached, and it is the
            // folder that has failed.
            TFileStatus now;
            if (!LStat(source, now) || !now.SameFileAs(listed)) {
                failure.Error = ENOENT;
                failure.Text = QStringLiteral("the folder was moved or deleted while the %1 ran").arg(Verb());
                return stError;
            }
            const TStep found = WithRetry(from, [&](TFailure& f) {
                if (LStat(from, fromStat)) return stOk;
                f.Error = errno;
                return stError;
            });
            if (found == stCancelled) return stCancelled;
            if (found != stOk) {
                skipped = true;
                continue;
            }
        }
        if (LStat(to, toStat) && !fromStat.IsFolder()) {
            const TStep checked =
                WithRetry(from, [&](TFailure& f) { return CheckTarget(from, to, fromStat, f); });
            if (checked == stCancelled) return stCancelled;
            if (checked != stOk) {
                skipped = true;
                continue;
            }
        }
        const TStep child = WithRetry(from, [&](TFailure& f) { return step(from, to, f); });
        if (child == stCancelled) return stCancelled;
        if (child != stOk) skipped = true;
    }
    return skipped ? stSkipped : stOk;
}

TStep TRunner::CopyItem(const QString& source, const QString& target, bool verify, TFailure& failure,
                        bool topLevel) {
    TFileStatus st;
    if (!LStat(source, st)) {
        failure.Error = errno;
        return stError;
    }
    if (st.Type == etLink && !topLevel) return CopyLink(source, target, st, failure);
    const bool follow = st.Type == etLink;
    if (follow && !Stat(source, st)) {
        failure.Error = errno;
        return stError;
    }
    if (st.IsFolder()) return CopyDir(source, target, st, verify, failure);
    if (!st.IsFile()) {
        failure.Text = QStringLiteral("it is not a regular file or folder");
        return stError;
    }
    return CopyFile(source, target, st, verify, failure, follow);
}

TStep TRunner::CopyLink(const QString& source, const QString& target, const TFileStatus& st,
                        TFailure& failure) {
    QByteArray link;
    failure.Error = ReadLink(source, link);
    if (failure.Error != 0) return stError;
    TFileStatus old;
    const bool replacing = LStat(target, old);
    if (replacing) RemoveFile(target);
    failure.Error = MakeLink(link, target);
    if (failure.Error != 0) return stError;
    if (!replacing) Created(target);
    Written(target);
    if (FTaken) FTaken->push_back({source, st});
    return stOk;
}

TStep TRunner::CopyFile(const QString& source, const QString& target, const TFileStatus& scanned, bool verify,
                        TFailure& failure, bool follow) {
    if (!Progress(source, target, 0, scanned.Size)) return stCancelled;
    // What is opened is what the listing saw, or the link it has become
    // since, which is copied as a link: in a folder that others may write,
    // a photo swapped for a link to a private file must not bring that
    // file's contents along. Below the folder a copy started from, no
    // folder on the way may have become a link either.
    int inFd = -1;
    const QString anchor = FAnchorPath.endsWith(PathDelim) ? FAnchorPath : FAnchorPath + PathDelim;
    const bool below = !FAnchorPath.isEmpty() && source.startsWith(anchor);
    int opened = below    ? FAnchor.OpenToRead(source.mid(anchor.size()), inFd)
                 : follow ? OpenToRead(source, lrFollow, inFd)
                          : OpenToRead(source, lrNoFollow, inFd);
    if (opened == ELOOP && !follow) {
        TFileStatus now;
        if (LStat(source, now) && now.Type == etLink) return CopyLink(source, target, now, failure);
        failure.Text = QStringLiteral("a folder on its way was replaced by a link while it was copied");
        return stError;
    }
    if (opened != 0) {
        failure.Error = opened;
        return stError;
    }
    const auto status = DescriptorStatus(inFd);
    if (!status || !status->IsFile()) {
        CloseDescriptor(inFd);
        failure.Text = QStringLiteral("it is not a regular file");
        return stError;
    }
    const TFileStatus& st = *status;
    CleanFolder(ParentPath(target));

    // The copy takes its rights from the file opened: a copy, the source's
    // permissions without set-id bits as far as the umask allows; a move,
    // everything the file carries. Once written it gets the source's times;
    // the data is on disk before it replaces a file or before its source
    // goes away.
    TReplaceOptions options;
    options.KeepOld = false;
    options.CarryFrom = inFd;
    options.Carry = FOp.Operation == foMove ? crMove : crCopy;
    options.Sync = srWhenReplacing;
    options.TempPrefix = QStringLiteral(".lumi-copy-");
    // A named temporary costs one call less per file than an unnamed one
    // that is linked in at the end, which shows in copies of many files.
    options.Unnamed = false;
    options.Times = std::pair<std::int64_t, std::int64_t>{st.ATimeNs, st.MTimeNs};
    bool cancelled = false;
    if (verify)
        options.Check = [&](const QString& temp) {
            // Against the file that was opened and copied, whatever its name
            // leads to by now.
            QFile b;
            const auto now = DescriptorStatus(inFd);
            bool same = now && OpenRegularFile(temp, b) && now->Size == b.size();
            if (same && FBuffer.empty()) FBuffer.resize(1 << 20);
            for (off_t at = 0; same && at < now->Size;) {
                const ssize_t n = ::pread(inFd, FBuffer.data(), FBuffer.size(), at);
                if (n < 0 && errno == EINTR) continue;
                same = n > 0 && b.read(n) == QByteArrayView(FBuffer.data(), n);
                at += n;
            }
            if (!same) {
                failure.Error = EIO;
                failure.Text = QStringLiteral("the copy does not match the original");
            }
            return same;
        };
    // The kernel copies the data where it can (no trip through our memory,
    // and a clone or server-side copy where the file system has one); a pair
    // of file systems it cannot copy between falls back to read and write.
    // Only the parts that hold data are copied: the holes of a sparse file
    // stay holes in the copy.
    auto write = [&](TNewFile& out) {
        const int outFd = out.Handle();
        constexpr std::int64_t KernelChunk = 8 << 20;
        bool kernel = true;
        std::int64_t size = st.Size;
        std::int64_t at = 0;
        auto stop = [&] {
            cancelled = !Progress(source, target, std::min(at, size), st.Size);
            return cancelled;
        };
        while (at < size) {
            if (at > 0 && stop()) return false;
            off_t data = ::lseek(inFd, off_t(at), SEEK_DATA);
            if (data < 0 && errno == ENXIO) break; // a hole up to the end
            if (data < 0) data = off_t(at);        // no holes known here
            off_t hole = ::lseek(inFd, data, SEEK_HOLE);
            if (hole < 0 || hole > size) hole = off_t(size);
            at = data;
            while (at < hole) {
                if (at > data && stop()) return false;
                const std::int64_t want = std::min<std::int64_t>(KernelChunk, hole - at);
                if (kernel) {
                    loff_t inAt = at, outAt = at;
                    const ssize_t n = ::copy_file_range(inFd, &inAt, outFd, &outAt, std::size_t(want), 0);
                    if (n > 0) {
                        at += n;
                        continue;
                    }
                    if (n < 0 && errno == EINTR) continue;
                    if (n == 0) {
                        size = at; // the file is shorter now
                        break;
                    }
                    const int error = errno;
                    if (error != EXDEV && error != ENOSYS && error != EOPNOTSUPP && error != EINVAL) {
                        failure.Error = error;
                        return false;
                    }
                    kernel = false;
                    continue;
                }
                if (FBuffer.empty()) FBuffer.resize(1 << 20);
                const ssize_t n = ::pread(inFd, FBuffer.data(),
                                          std::size_t(std::min<std::int64_t>(want, FBuffer.size())), at);
                if (n < 0 && errno == EINTR) continue;
                if (n < 0) {
                    failure.Error = errno;
                    return false;
                }
                if (n == 0) {
                    size = at;
                    break;
                }
                errno = 0;
                if (!out.WriteAt(FBuffer.data(), std::size_t(n), at)) {
                    failure.Error = errno ? errno : ENOSPC;
                    return false;
                }
                at += n;
            }
        }
        at = size;
        if (stop()) return false;
        // A hole at the end has no data to write; the length makes it.
        if (!out.Resize(size)) {
            failure.Error = errno ? errno : EIO;
            return false;
        }
        return true;
    };
    const TReplaceResult result = ReplaceFileContents(target, write, options);
    CloseDescriptor(inFd);
    if (cancelled) {
        failure.Error = 0;
        return stCancelled;
    }
    if (!result.Ok()) {
        if (!result.WriterFailed) failure.Error = result.Error;
        return stError;
    }
    if (result.AttributesLost && FAttributesLost.isEmpty()) FAttributesLost = target;
    if (!result.Replaced) Created(target);
    Written(target);
    if (FTaken) FTaken->push_back({source, st});
    return stOk;
}

TStep TRunner::CopyDir(const QString& source, const QString& target, const TFileStatus& st, bool verify,
                       TFailure& failure) {
    // A folder of our own making as a source means the copy has reached
    // itself; going on would nest it until the names grow too long.
    if (FMadeFolders.count({st.Device, st.Inode})) {
        failure.Text = QStringLiteral("the destination folder is inside the source folder");
        return stError;
    }
    // The folder listed must be the one scanned, reached with no link on
    // the way from where the copy started.
    const QString anchor = FAnchorPath.endsWith(PathDelim) ? FAnchorPath : FAnchorPath + PathDelim;
    if (!FAnchorPath.isEmpty() && source.startsWith(anchor)) {
        int fd = -1;
        const int opened = FAnchor.OpenToRead(source.mid(anchor.size()), fd);
        const auto now = opened == 0 ? DescriptorStatus(fd) : std::nullopt;
        CloseDescriptor(fd);
        if (!now || !now->SameFileAs(st)) {
            failure.Error = opened == ELOOP ? 0 : opened;
            failure.Text = opened == 0 || opened == ELOOP
                               ? QStringLiteral("it was replaced by something else while it was copied")
                               : QString();
            return stError;
        }
    }
    TFileStatus existing;
    bool made = false;
    if (!LStat(target, existing)) {
        failure.Error = MakeFolder(target, 0700);
        if (failure.Error != 0) return stError;
        Created(target);
        made = true;
    } else if (!existing.IsFolder()) {
        failure.Text = QStringLiteral("a file with this name already exists");
        return stError;
    }
    const bool outermost = FAnchorPath.isEmpty();
    if (outermost) {
        FAnchorPath = source;
        FAnchor = TOpenFolder(source);
    }
    const TStep children =
        EachChild(source, target, failure, [&](const QString& from, const QString& to, TFailure& f) {
            // Another file system mounted below is not part of this tree.
            TFileStatus fromStat;
            if (LStat(from, fromStat) && fromStat.IsFolder() && IsMountPoint(from)) {
                FStayed << from;
                return stOk;
            }
            return CopyItem(from, to, verify, f, false);
        });
    if (outermost) {
        FAnchorPath.clear();
        FAnchor = TOpenFolder();
    }
    if (children != stOk && children != stSkipped) return children;
    if (made) {
        bool lost = false;
        CarryToFolder(source, target, FOp.Operation == foMove ? crMove : crCopy, lost);
        if (lost && FAttributesLost.isEmpty()) FAttributesLost = target;
    }
    SetTimes(target, st.ATimeNs, st.MTimeNs);
    if (FTaken && children == stOk) FTaken->push_back({source, st});
    return children;
}

TStep TRunner::MoveItem(const QString& source, const QString& target, TFailure& failure) {
    TFileStatus st, dst;
    if (!LStat(source, st)) {
        failure.Error = errno;
        return stError;
    }
    const bool exists = LStat(target, dst);
    if (!ForceCrossDevice()) {
        if (!exists) {
            const int error = RenameNoReplace(source, target);
            if (error == 0) {
                if (!st.IsFolder()) Written(target);
                return stOk;
            }
            if (error != EXDEV) {
                failure.Error = error;
                return stError;
            }
        } else if (!st.IsFolder()) {
            // Confirmed replace of a file: atomic on one file system.
            const int error = RenameReplacing(source, target);
            if (error == 0) {
                Written(target);
                return stOk;
            }
            if (error != EXDEV) {
                failure.Error = error;
                return stError;
            }
        } else if (st.Device == dst.Device) {
            // Merge into the existing folder, child by child; Cancel is
            // heard between them.
            const TStep children =
                EachChild(source, target, failure, [&](const QString& from, const QString& to, TFailure& f) {
                    if (!Progress(from, to, 0, 0)) return stCancelled;
                    return MoveItem(from, to, f);
                });
            if (children != stOk) return children;
            // What arrived in the folder meanwhile stays in it, and is said.
            failure.Error = RemoveEmptyFolder(source);
            if (failure.Error == 0 || failure.Error == ENOENT) return stOk;
            if (failure.Error == ENOTEMPTY || failure.Error == EEXIST) {
                failure.Error = 0;
                failure.Text =
                    QStringLiteral("entries arrived in it while it was moved; they are still there");
            }
            return stError;
        }
    }
    // Across file systems: copy, verify, and only then remove the source. A
    // copy that failed or was cancelled is taken back, so the only whole
    // thing left is the source. A source the user may not take from its
    // folder is not copied first, to be found out only at the end.
    if (const QString from = ParentPath(source); !from.isEmpty()) {
        failure.Error = AccessError(from, arWrite | arSearch);
        if (failure.Error != 0) return stError;
    }
    const std::size_t mark = FCreated.size();
    const int errorsBefore = Errors;
    std::vector<TTaken> taken;
    std::vector<TTaken>* const outer = std::exchange(FTaken, &taken);
    const TStep copied = CopyItem(source, target, true, failure, false);
    FTaken = outer;
    if (copied == stError || copied == stCancelled || Errors > errorsBefore) RemoveCreatedSince(mark);
    // Entries the user chose to leave out stay in the source; what was
    // copied beside them has moved.
    if (copied == stSkipped && Errors == errorsBefore) {
        const TStep removed = RemoveCopied(source, taken, failure);
        return removed == stOk ? stSkipped : removed;
    }
    if (copied != stOk) return copied;
    return RemoveCopied(source, taken, failure);
}

TStep TRunner::RemoveCopied(const QString& source, const std::vector<TTaken>& taken, TFailure& failure) {
    bool kept = false;
    int error = 0;
    for (const TTaken& t : taken) {
        TFileStatus now;
        if (!LStat(t.Path, now)) {
            if (errno != ENOENT) {
                kept = true;
                error = errno;
            }
            continue;
        }
        // Only the entry that was copied, unchanged since: a file written
        // to after its copy was taken is not the file that was copied.
        const bool same = now.SameFileAs(t.St) && now.Type == t.St.Type &&
                          (now.IsFolder() || (now.Size == t.St.Size && now.MTimeNs == t.St.MTimeNs));
        if (!same) {
            kept = true;
            continue;
        }
        const int removed = now.IsFolder() ? RemoveEmptyFolder(t.Path) : RemoveFile(t.Path);
        if (removed == 0 || removed == ENOENT) continue;
        // A folder that holds a mounted file system stays, and is said so
        // once the move is over.
        if ((removed == ENOTEMPTY || removed == EEXIST) &&
            std::any_of(FStayed.begin(), FStayed.end(),
                        [&](const QString& stayed) { return stayed.startsWith(t.Path + PathDelim); }))
            continue;
        kept = true;
        if (removed != ENOTEMPTY && removed != EEXIST) error = removed;
    }
    if (!kept) return stOk;
    if (error != 0) {
        failure.Error = error;
        return stError;
    }
    TFileStatus top;
    failure.Text =
        LStat(source, top) && top.IsFolder()
            ? QStringLiteral("entries arrived in it or changed while it was moved; they are still there")
            : QStringLiteral("it changed while it was moved; the original is kept beside the copy");
    return stError;
}

// ---- delete

TStep TRunner::RemoveTree(const QString& path, TFailure& failure) {
    TFileStatus st;
    if (!LStat(path, st)) {
        if (errno == ENOENT) return stOk;
        failure.Error = errno;
        return stError;
    }
    QString failedAt;
    FStayed.clear();
    const int error = platform::RemoveTree(
        path, [&](const QString& entry) { return Progress(entry, QString(), 0, 0); }, FStayed, failedAt);
    if (error == ECANCELED && FCancelled) return stCancelled;
    failure.Error = error;
    if (error != 0 && !failedAt.isEmpty() && failedAt != path)
        failure.Text = QStringLiteral("\"%1\": %2").arg(failedAt, ErrorText(error));
    return error == 0 ? stOk : stError;
}

TStep TRunner::TrashItem(const QString& path, TFailure& failure) {
    failure.Text = QStringLiteral("it cannot be moved to the Trash");
    const int error = MoveToTrash(path);
    if (error == 0) return stOk;
    if (error != ENOTSUP) failure.Error = error;
    return stError;
}

QStringList TRunner::Deletable(const QStringList& sources) {
    // An entry goes, to the Trash or for good, only from a folder the user
    // may write; one that cannot go is said once, before anything is offered.
    QStringList deletable;
    QString firstName;
    int refused = 0, reason = 0;
    for (const QString& source : sources) {
        const QString path = NormalizePath(source);
        TFileStatus st;
        const QString folder = ParentPath(path);
        const int access = !path.isEmpty() && LStat(path, st) && !folder.isEmpty() && folder != path
                               ? AccessError(folder, arWrite)
                               : 0;
        if (access != 0) {
            if (refused++ == 0) {
                firstName = LastPathPart(path);
                reason = access;
            }
            continue;
        }
        deletable << source;
    }
    if (refused > 0) {
        Errors += refused;
        const QString what = refused == 1 ? QStringLiteral("\"%1\"").arg(firstName)
                                          : QStringLiteral("%1 of these items").arg(refused);
        Ask({FOp.Owner, ErrorCaption(),
             QStringLiteral("Cannot delete %1: %2.").arg(what, ErrorText(reason ? reason : EACCES)), fqError,
             faOk, faOk});
    }
    return deletable;
}

void TRunner::Delete() {
    const QStringList sources = Deletable(FOp.Sources);
    FItemCount = int(sources.size());
    if (FItemCount == 0) return;
    const bool trash = FOp.Flags & fofAllowUndo;
    const QString what = FItemCount == 1 ? QStringLiteral("\"%1\"").arg(LastPathPart(sources[0]))
                                         : QStringLiteral("these %1 items").arg(FItemCount);
    const QString question = trash ? QStringLiteral("Do you want to move %1 to the Trash?").arg(what)
                                   : QStringLiteral("Do you want to delete %1 permanently?").arg(what);
    if (!Confirm(QStringLiteral("Confirm File Delete"), question)) return;
    for (FItem = 0; FItem < FItemCount && !FCancelled; ++FItem) {
        const QString path = NormalizePath(sources[FItem]);
        if (!Progress(path, QString(), 0, 0)) break;
        TFileStatus st;
        if ((FOp.Flags & fofFilesOnly) && LStat(path, st) && st.IsFolder()) continue;
        if (path.isEmpty() || path == QLatin1String("/")) {
            ++Errors;
            continue;
        }
        WithRetry(LastPathPart(path), [&](TFailure& f) {
            if (!LStat(path, st)) {
                f.Error = errno;
                return stError;
            }
            if (trash) {
                TFailure trashFailure;
                if (TrashItem(path, trashFailure) == stOk) return stOk;
                const TFileOpAnswer answer =
                    Ask({FOp.Owner, QStringLiteral("Confirm File Delete"),
                         QStringLiteral(
                             "\"%1\" cannot be moved to the Trash.\nDo you want to delete it permanently?")
                             .arg(LastPathPart(path)),
                         fqWarning, faYes | faNo | faCancel, faNo});
                if (answer == faNo) {
                    Aborted = true;
                    return stSkipped;
                }
                if (answer != faYes) {
                    Aborted = true;
                    FCancelled = true;
                    return stCancelled;
                }
            }
            return RemoveTree(path, f);
        });
        TellStayed();
    }
}

// ---- rename

void TRunner::Rename() {
    FItemCount = 1;
    if (FOp.Sources.size() != 1 || FOp.Targets.size() != 1) {
        ++Errors;
        return;
    }
    const QString source = NormalizePath(FOp.Sources[0]);
    const QString target = NormalizePath(FOp.Targets[0]);
    if (source == target) return;
    WithRetry(LastPathPart(source), [&](TFailure& f) {
        if (!IsAcceptableTargetName(LastPathPart(target)) || source.isEmpty()) {
            f.Text = QStringLiteral("the name \"%1\" is not valid").arg(LastPathPart(target));
            return stError;
        }
        int error = RenameNoReplace(source, target);
        if (error == EEXIST) {
            // A case-insensitive file system reports the file itself as existing.
            TFileStatus a, b;
            if (LStat(source, a) && LStat(target, b) && a.SameFileAs(b))
                error = RenameReplacing(source, target);
        }
        if (error == 0) return stOk;
        if (error == EEXIST || error == ENOTEMPTY)
            f.Text = QStringLiteral("a file or folder named \"%1\" already exists").arg(LastPathPart(target));
        else
            f.Error = error;
        return stError;
    });
}

} // namespace

TFileOpResult TShellFileOp::Execute() {
    TRunner runner(*this);
    runner.Run();
    FAborted = runner.Aborted;
    FErrors = runner.Errors;
    FResult = FErrors > 0 ? frFailed : FAborted ? frAborted : frDone;
    return FResult;
}

namespace {

// The interface thread's side of an operation on a worker: it opens the
// progress window when the work has run for a while (or at once for a long
// list), shows the newest step, hears Cancel, and hands the result over.
// Gone with its context, it tells the work to stop at its next step.
class TFileOpWatcher final : public QObject {
public:
    TFileOpWatcher(QObject* context, std::shared_ptr<TBackground> background, TFileOperation operation,
                   TFileOpFlags flags, std::function<void(TFileOpResult)> done)
        : QObject(context), FBackground(std::move(background)), FOperation(operation), FFlags(flags),
          FDone(std::move(done)) {
        FClock.start();
        FTimer.setInterval(30);
        connect(&FTimer, &QTimer::timeout, this, [this] { Look(); });
        FTimer.start();
    }
    ~TFileOpWatcher() override {
        FBackground->Cancel.store(true);
        FWindow.reset();
    }

    void Finish(TFileOpResult result) {
        FTimer.stop();
        FWindow.reset();
        auto done = std::move(FDone);
        deleteLater();
        if (done) done(result);
    }

private:
    void Look() {
        if (FLooking) return;
        TFileOpProgress p;
        bool stepped = false;
        {
            std::lock_guard<std::mutex> lock(FBackground->Mutex);
            p = FBackground->Last;
            std::swap(stepped, FBackground->Stepped);
        }
        if (!FWindow && !(FFlags & fofSilent) &&
            (FClock.elapsed() >= ProgressAfterMs || p.ItemCount >= ManyItems))
            FWindow =
                OpenFileOpProgress(FBackground->LiveOwner(),
                                   QString::fromLatin1(OpTexts(FOperation).Doing) + QStringLiteral("..."));
        if (!FWindow) return;
        if (FWindow->Cancelled()) FBackground->Cancel.store(true);
        if (!stepped) return;
        if (!(FFlags & fofSimpleProgress) && !p.Source.isEmpty())
            FWindow->SetText(ProgressText(FOperation, p.Source));
        // Last, and not again meanwhile: a modal window lets messages through
        // here, which may end the work and this watcher with it.
        const QPointer<TFileOpWatcher> self(this);
        FLooking = true;
        FWindow->SetPosition(ProgressPermille(p));
        if (self) FLooking = false;
    }

    std::shared_ptr<TBackground> FBackground;
    TFileOperation FOperation;
    TFileOpFlags FFlags;
    std::function<void(TFileOpResult)> FDone;
    std::unique_ptr<TFileOpProgressWindow> FWindow;
    QElapsedTimer FClock;
    QTimer FTimer;
    bool FLooking = false;
};

} // namespace

class TFileOpWorker final : public TThread {
public:
    TFileOpWorker(const TShellFileOp& op, std::shared_ptr<TBackground> background,
                  QPointer<TFileOpWatcher> watcher)
        : FOp(op), FBackground(std::move(background)), FWatcher(std::move(watcher)) {
        SetFreeOnTerminate(true);
    }

protected:
    void Execute() override {
        const TFileOpResult result = FOp.Execute(*FBackground);
        PostToInterface(QCoreApplication::instance(), [watcher = FWatcher, result] {
            if (watcher) watcher->Finish(result);
        });
    }
    // The program ends: the work stops at its next step, asking nothing.
    void TerminatedSet() override { FBackground->Cancel.store(true); }

private:
    TShellFileOp FOp;
    std::shared_ptr<TBackground> FBackground;
    QPointer<TFileOpWatcher> FWatcher;
};

TFileOpResult TShellFileOp::Execute(TBackground& background) {
    TRunner runner(*this);
    runner.Background = &background;
    runner.Run();
    FAborted = runner.Aborted;
    FErrors = runner.Errors;
    FResult = FErrors > 0 ? frFailed : FAborted ? frAborted : frDone;
    return FResult;
}

void TShellFileOp::Start(QObject* context, std::function<void(TFileOpResult)> done) {
    auto background = std::make_shared<TBackground>();
    background->Owner = Owner;
    background->Context = context;
    auto* watcher = new TFileOpWatcher(context, background, Operation, Flags, std::move(done));
    TShellFileOp op = *this;
    op.Owner = nullptr; // a widget is no worker's business
    TThread::StartNew<TFileOpWorker>(op, background, QPointer<TFileOpWatcher>(watcher));
}

std::unique_ptr<TFileOpProgressWindow> OpenFileOpProgress(QWidget* owner, const QString& text) {
    if (!QCoreApplication::instance() || !Dialogs().OpenProgress) return nullptr;
    return Dialogs().OpenProgress(owner, text);
}

void SetFileOpDialogs(TFileOpDialogs dialogs) {
    Dialogs() = std::move(dialogs);
}

void TShellFileOp::SetProgressHook(TProgressHook hook) {
    ProgressHook() = std::move(hook);
}
void TShellFileOp::SetForceCrossDeviceMove(bool force) {
    ForceCrossDevice() = force;
}

TFileOpResult ShellFileOperation(TFileOperation operation, const QStringList& sources,
                                 const QStringList& targets, TFileOpFlags flags, QWidget* owner,
                                 std::shared_ptr<const TFileOpPlan> plan) {
    TShellFileOp op;
    op.Operation = operation;
    op.Sources = sources;
    op.Targets = targets;
    op.Flags = flags;
    op.Owner = owner;
    op.Plan = std::move(plan);
    return op.Execute();
}

QString HomeTrashPath() {
    QString data = PathFromNative(qgetenv("XDG_DATA_HOME"));
    if (data.isEmpty() || !data.startsWith(PathDelim)) {
        QString home = PathFromNative(qgetenv("HOME"));
        if (!home.startsWith(PathDelim)) home = QDir::homePath();
        data = home + QStringLiteral("/.local/share");
    }
    return NormalizePath(data) + QStringLiteral("/Trash");
}

bool EnsureHomeTrash() {
    const QString trash = HomeTrashPath();
    if (MakePath(trash + QStringLiteral("/files"), 0700) != 0 ||
        MakePath(trash + QStringLiteral("/info"), 0700) != 0)
        return false;
    SetMode(trash, 0700);
    TFileStatus files, info;
    return Stat(trash + QStringLiteral("/files"), files) && files.IsFolder() &&
           Stat(trash + QStringLiteral("/info"), info) && info.IsFolder() &&
           AccessError(trash + QStringLiteral("/files"), arWrite) == 0;
}

int MoveToTrash(const QString& path, QString* inTrash) {
    if (inTrash) inTrash->clear();
    const QByteArray source = Native(NormalizePath(path));
    if (!source.startsWith('/') || source == "/") return EINVAL;
    int error = 0;
    const auto st = FileStatus(PathFromNative(source), lrNoFollow, &error);
    if (!st) return error;
    QByteArray trash, relativeTo;
    const bool homeReady = EnsureHomeTrash();
    // The device of the home Trash, or of what stands in its way.
    QByteArray home = Native(HomeTrashPath());
    std::uint64_t homeDevice = 0;
    for (;;) {
        if (const auto homeSt = FileStatus(PathFromNative(home))) {
            homeDevice = homeSt->Device;
            break;
        }
        if (home.lastIndexOf('/') <= 0) break;
        home.truncate(home.lastIndexOf('/'));
    }
    if (homeDevice == st->Device) {
        if (!homeReady) return ENOTSUP;
        trash = Native(HomeTrashPath());
    } else if (!TopDirTrash(source, st->Device, trash, relativeTo)) {
        return ENOTSUP;
    }
    QByteArray recorded = source;
    if (!relativeTo.isEmpty() && relativeTo != "/" && source.startsWith(relativeTo + '/'))
        recorded = source.mid(relativeTo.size() + 1);
    else if (relativeTo == "/")
        recorded = source.mid(1);
    const QByteArray name = source.mid(source.lastIndexOf('/') + 1);
    const QByteArray info = TrashInfo(recorded);
    for (int n = 1; n < 10000; ++n) {
        const QByteArray trashed = TrashedName(name, n);
        const QByteArray infoPath = trash + "/info/" + trashed + ".trashinfo";
        // The record, made first, reserves the name in files/.
        const int made = CreateNewFile(PathFromNative(infoPath), info, 0600);
        if (made == EEXIST) continue;
        if (made != 0) return made;
        const QByteArray filesPath = trash + "/files/" + trashed;
        error = RenameNoReplace(PathFromNative(source), PathFromNative(filesPath));
        if (error == 0) {
            if (inTrash) *inTrash = PathFromNative(filesPath);
            return 0;
        }
        RemoveFile(PathFromNative(infoPath));
        if (error != EEXIST) return error == EXDEV ? ENOTSUP : error;
    }
    return EEXIST;
}

bool IsTrashedPath(const QString& pathInTrash) {
    static const QRegularExpression trashed(
        QStringLiteral("/(Trash|\\.Trash-\\d+|\\.Trash/\\d+)/files/[^/]+$"));
    return pathInTrash.startsWith(PathDelim) && trashed.match(pathInTrash).hasMatch();
}

} // namespace lumi::platform
