// Copying, moving, deleting and renaming lists of files and folders the way
// the browser hands them to the desktop shell, with the shell's flags. The
// rules: nothing is ever lost. A copy is written to a temporary file in the
// target folder and renamed over the target, keeping times, holes, user
// attributes and the permissions of the file opened as far as the umask
// allows; a temporary that a killed copy left is removed when the next
// operation writes into its folder; a file is never copied or moved onto
// itself; a rename never replaces an existing name; a move across file
// systems copies, keeping owner, exact permissions, attributes and ACLs,
// verifies and only then deletes what it copied from the source, so that an
// entry that arrives meanwhile stays. Links inside a tree stay links, even
// one swapped in while the copy runs, and no copy, move or removal goes
// through a folder that became a link or into a file system mounted inside
// the tree; such a folder stays, and the user is told. "Allow undo" on
// delete means the freedesktop Trash, and when the Trash cannot take an item
// the user is asked before it is deleted for good. Confirmations, error
// questions (Retry/Skip/Cancel) and the progress window that long work shows
// after about a second come through TFileOpDialogs, which platform/ui fills
// with its message boxes and progress dialog, so this layer needs no
// widgets; Cancel stops at the next step of the current file, removing its
// partial copy.
#pragma once

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <memory>

class QObject;
class QWidget;

namespace lumi::platform {

enum TFileOperation : std::uint8_t { foMove = 1, foCopy = 2, foDelete = 3, foRename = 4 };

// The shell's flag values.
enum TFileOpFlag : std::uint16_t {
    fofMultiDestFiles = 0x0001, // one target path per source (copy, move)
    fofSilent = 0x0004,         // no progress dialog
    fofNoConfirmation = 0x0010, // "yes to all" for replace, delete and folder creation
    fofAllowUndo = 0x0040,      // delete into the Trash
    fofFilesOnly = 0x0080,      // folders among the sources are left alone
    fofSimpleProgress = 0x0100, // progress without file names
    fofNoConfirmMkDir = 0x0200  // create a missing target folder without asking
};
using TFileOpFlags = std::uint16_t;

enum TFileOpResult : std::uint8_t {
    frDone,    // everything asked for was done
    frAborted, // the user cancelled, or declined a confirmation; no error
    frFailed   // at least one item failed (skipped after an error, or the request was invalid)
};

struct TFileOpProgress {
    TFileOperation Operation = foCopy;
    QString Source;
    QString Target;
    int ItemIndex = 0; // of the top-level sources
    int ItemCount = 0;
    std::int64_t FileBytesDone = 0;
    std::int64_t FileBytes = 0;
};

// The answers a question of an operation offers, as a set of bits; Skip is
// the error question's "go on with the next item". faNone is a question
// closed without one of its answers.
enum TFileOpAnswer : std::uint8_t {
    faNone = 0,
    faYes = 0x01,
    faYesToAll = 0x02,
    faNo = 0x04,
    faCancel = 0x08,
    faRetry = 0x10,
    faSkip = 0x20,
    faOk = 0x40 // the only answer to a message that offers no choice
};
using TFileOpAnswers = std::uint8_t;

enum TFileOpQuestionKind : std::uint8_t { fqConfirm, fqWarning, fqError };

struct TFileOpQuestion {
    QWidget* Owner = nullptr;
    QString Caption;
    QString Text;
    TFileOpQuestionKind Kind = fqConfirm;
    TFileOpAnswers Answers = faYes | faNo;
    TFileOpAnswer Default = faYes;
};

// The window that shows how far long work has come.
class TFileOpProgressWindow {
public:
    virtual ~TFileOpProgressWindow() = default;
    virtual void SetText(const QString& text) = 0;
    // How much of the whole operation is done, in thousandths.
    virtual void SetPosition(int permille) = 0;
    // Whether the user asked to stop.
    virtual bool Cancelled() const = 0;
};

// The dialogs of the operations (platform/ui's InstallFileOpDialogs). Where a
// program has none, every question takes its cautious answer (Cancel where
// offered, else No, else the default) and no progress window opens.
struct TFileOpDialogs {
    std::function<TFileOpAnswer(const TFileOpQuestion&)> Ask;
    std::function<std::unique_ptr<TFileOpProgressWindow>(QWidget* owner, const QString& text)> OpenProgress;
};
void SetFileOpDialogs(TFileOpDialogs dialogs);
// A progress window of those dialogs, for work that goes with an operation
// (the check before a copy); none where the program has none.
std::unique_ptr<TFileOpProgressWindow> OpenFileOpProgress(QWidget* owner, const QString& text);

// What the user answered, before a copy or move, about the files it would
// replace inside folders it merges into folders of the same name, by target
// path (as NormalizePath spells it). With a plan, an existing file is
// replaced without a question only when Replace holds it; any other file
// found in the way is asked about, whatever the flags say.
struct TFileOpPlan {
    QSet<QString> Replace;
    QHash<QString, QString> RenameTo; // the path the incoming file takes instead
    QSet<QString> Skip;               // left where they are, in the source
};

struct TBackground;

class TShellFileOp {
public:
    TFileOperation Operation = foCopy;
    QStringList Sources;
    // Copy and move: one target folder, or one target path per source with
    // fofMultiDestFiles. Rename: the new path. Delete: unused.
    QStringList Targets;
    TFileOpFlags Flags = 0;
    QWidget* Owner = nullptr;
    // The collision check's answers; none means the flags alone decide.
    std::shared_ptr<const TFileOpPlan> Plan;

    // Runs the operation on the calling thread; on the interface thread
    // the progress window lets the window's messages through between steps.
    TFileOpResult Execute();
    // Runs the operation on a worker and returns at once: the window keeps
    // answering throughout. Its questions are asked and its progress window
    // shown on the interface thread, where done then gets the result, unless
    // context (null: none) has gone by then, which also stops the work at
    // its next step. Owner is the dialogs' owner only while context lives.
    // The hook below is called on the worker.
    void Start(QObject* context, std::function<void(TFileOpResult)> done);
    TFileOpResult Result() const { return FResult; }
    bool AnyOperationsAborted() const { return FAborted; }
    int ErrorCount() const { return FErrors; }

    // Called at every step with the current file; returning false cancels as
    // the progress dialog's Cancel does. Tests cancel through it.
    using TProgressHook = std::function<bool(const TFileOpProgress&)>;
    static void SetProgressHook(TProgressHook hook);
    // Makes every move take the path of a move across file systems.
    static void SetForceCrossDeviceMove(bool force);

private:
    TFileOpResult Execute(TBackground& background);
    friend class TFileOpWorker;

    TFileOpResult FResult = frDone;
    bool FAborted = false;
    int FErrors = 0;
};

// One operation in a call.
TFileOpResult ShellFileOperation(TFileOperation operation, const QStringList& sources,
                                 const QStringList& targets, TFileOpFlags flags, QWidget* owner = nullptr,
                                 std::shared_ptr<const TFileOpPlan> plan = nullptr);

// The home Trash's folders ($XDG_DATA_HOME/Trash), created when missing.
QString HomeTrashPath();
bool EnsureHomeTrash();
// Moves a file or folder to the Trash of its file system by the freedesktop
// rules; 0 or the system's reason (ENOTSUP where no Trash serves it).
// inTrash, when given, receives where it went.
int MoveToTrash(const QString& path, QString* inTrash = nullptr);
// True when a path lies in a Trash's files folder.
bool IsTrashedPath(const QString& pathInTrash);

} // namespace lumi::platform
