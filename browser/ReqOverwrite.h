// The name-collision dialog of copies, moves and the conversion: it shows the
// existing file and the incoming one, proposes a free "name#N" for the
// incoming file and lets the user replace, rename or leave it out, once or
// for every later collision of the same operation. CheckTargets walks a whole
// operation's pairs with it before the shell is called.
#pragma once

#include <QDialog>
#include <QHash>
#include <QSet>
#include <QStringList>
#include <cstdint>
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
    bool CheckTargets(QStringList& sources, QStringList& targets, bool create);
    // The answers of the last check, for the operation it was made for.
    std::shared_ptr<const platform::TFileOpPlan> Plan() const { return FPlan; }
    // The names the checks have looked up so far: the work grows with the
    // number of pairs and files, never with its square.
    static std::uint64_t NameLookups() { return FLookups; }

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
    // The name the field stands for.
    QString TypedName() const;
    void RenameClick(int result);
    void SetSingle(bool single);
    // True when a file of that path exists or another pair of the running
    // operation is to make it.
    bool Taken(const QString& path) const;
    bool Reserved(const QString& path) const;
    void Reserve(const QString& path, int change);
    QString Propose(const QString& target) const;
    // The answer for one collision: asked, or the remembered one for the
    // whole operation. An incoming file (not replaceable) is never replaced.
    int Decide(const QString& source, const QString& target, bool replaceable, bool create, int& remembered,
               QString& newTarget);
    // The files the folder source would replace in target, which it merges
    // into, asked about at every depth; false when the user cancelled.
    bool MergeInto(const QString& source, const QString& target, int& remembered);
    bool MergeFolder(const QString& source, const QString& target, int& remembered);

    QString FTargetExt;
    QString FProposedTarget;
    QString FTargetFolder;
    // The targets of the operation being checked, with how many pairs claim each.
    QHash<QString, int> FReserved;
    std::shared_ptr<platform::TFileOpPlan> FPlan;
    static std::uint64_t FLookups;
};

// The program's collision dialog once it is created, else null.
extern TReqOverwrite* ReqOverwrite;

} // namespace lumi::browser
