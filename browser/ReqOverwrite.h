// The name-collision dialog of copies, moves and the conversion: it shows the
// existing file and the incoming one, proposes a free "name#N" for the
// incoming file and lets the user replace, rename or leave it out, once or
// for every later collision of the same operation. CheckTargets walks a whole
// operation's pairs with it before the shell is called; the walk's disk work
// runs on a worker, and only its questions come to the interface thread.
#pragma once

#include <QDialog>
#include <QHash>
#include <QSet>
#include <QStringList>
#include <QTimer>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>

class QLabel;
class QPushButton;
class QStackedWidget;

namespace lumi::platform {
struct TFileOpPlan;
}

namespace lumi::browser {

class TFileNameEdit;

// The dialog's modal results.
enum TOverwriteAnswer : std::int8_t {
    mrCancelOperation = 2,
    mrDontReplace = 5,
    mrReplace = 6,
    mrRename = 7,
    mrRenameAll = 9,
    mrReplaceAll = 10,
    mrReplaceNone = 11
};

class TReqOverwrite : public QDialog {
    Q_OBJECT
public:
    explicit TReqOverwrite(QWidget* parent = nullptr);
    ~TReqOverwrite() override;

    QLabel* Image3;
    QLabel* FilenameLbl;
    QLabel* Label1;
    QLabel* ZSize;
    QLabel* ZTime;
    QStackedWidget* Pages;
    QWidget* CopyPage;
    QWidget* CreatePage;
    QLabel* Label2;
    QLabel* QSize;
    QLabel* QTime;
    QLabel* Label8;
    QLabel* Label3;
    TFileNameEdit* NewName;
    QPushButton* Button1;
    QPushButton* RenBtn;
    QPushButton* Button5;
    QPushButton* ReplaceAllBtn;
    QPushButton* RenameAllBtn;
    QPushButton* ReplaceNoneBtn;
    QPushButton* CancelBtn;

    // One pair; newTarget gets the target's folder joined with the typed name.
    int AskOverwrite(const QString& source, const QString& target, QString& newTarget);
    // One pair with only Replace, Rename and Don't replace.
    int AskOverwriteSingle(const QString& source, const QString& target, QString& newTarget);
    // The collision check of a whole operation over paired lists of full
    // paths; create is true when the targets are files to be made rather than
    // copies. Pairs may be renamed or removed; false means nothing may run.
    // A folder that goes onto a folder of the same name is merged into it, so
    // every file it would replace at any depth is asked about the same way;
    // those answers are in Plan(), which the operation then follows.
    // The window keeps answering while the check waits for the disk.
    bool CheckTargets(QStringList& sources, QStringList& targets, bool create);
    // The answers of the last check, for the operation it was made for.
    std::shared_ptr<const platform::TFileOpPlan> Plan() const { return FPlan; }
    // The names the checks have looked up so far: the work grows with the
    // number of pairs and files, never with its square.
    static std::uint64_t NameLookups() { return FLookups.load(); }

    // What a check comes to: whether the operation may run, the pairs that
    // remain, and the answers about the files inside merged folders.
    using TCheckDone = std::function<void(bool ok, const QStringList& sources, const QStringList& targets,
                                          std::shared_ptr<const platform::TFileOpPlan> plan)>;
    // The same check, returning at once: the statuses and the merge walk
    // run on a worker while the window says that it is checking (when that
    // takes a while, or at once for a long list); the questions are asked
    // here. done runs on the interface thread unless context (null: none)
    // has gone by then. Checks run one after another, in the order started.
    void StartCheck(QStringList sources, QStringList targets, bool create, QWidget* owner, QObject* context,
                    TCheckDone done);
    // A check runs or waits for its turn.
    bool Checking() const { return FRunning || !FPending.empty(); }

    QString TargetExt() const { return FTargetExt; }
    QString ProposedTarget() const { return FProposedTarget; }

    // The right column's left edge; a single pair's dialog ends before it.
    static constexpr int RightColumnLeft = 328;

protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void reject() override;

private:
    struct TCheck;
    class TWalk;
    friend class TWalk;
    // What the dialog shows for one pair, read from the disk beforehand.
    enum TWidth : std::uint8_t { wKeep, wSingle, wWide };
    struct TQuestion {
        QString Name, ZSize, ZTime, QSize, QTime;
        bool CopyPage = true;
        QString TargetFolder, Proposed, Ext;
        bool Replaceable = true;
        TWidth Width = wKeep;
    };
    static TQuestion Prepare(const QString& source, const QString& target,
                             const QHash<QString, int>* reserved);
    // Shows one question; reserved holds the running check's claimed targets.
    int Show(const TQuestion& question, const QHash<QString, int>* reserved, QString& newTarget);

    // The name the field stands for.
    QString TypedName() const;
    void RenameClick(int result);
    void SetSingle(bool single);
    // True when a file of that path exists or another pair of the running
    // operation is to make it.
    bool Taken(const QString& path) const;
    void StartNext();
    void CheckEnded(const std::shared_ptr<TCheck>& check);
    void LookAtCheck();

    QString FTargetExt;
    QString FProposedTarget;
    QString FTargetFolder;
    // The targets of the check whose question is shown, with how many pairs claim each.
    const QHash<QString, int>* FReserved = nullptr;
    std::shared_ptr<platform::TFileOpPlan> FPlan;
    std::shared_ptr<TCheck> FRunning;
    std::deque<std::shared_ptr<TCheck>> FPending;
    QTimer FCheckTimer;
    static std::atomic<std::uint64_t> FLookups;
};

// The program's collision dialog once it is created, else null.
extern TReqOverwrite* ReqOverwrite;

} // namespace lumi::browser
