// The collision dialog, laid out by hand as a fixed form: the existing file
// at the top, the incoming file (or, for files to be made, a hint) on the
// page below it, the name edit and the three answers for this pair, and a
// right-hand column of answers for the whole operation that a single pair's
// dialog leaves outside its narrowed window.
#include "browser/ReqOverwrite.h"

#include "browser/FileNameEdit.h"
#include "browser/NameUtils.h"
#include "controls/FileUtils.h"
#include "controls/Resources.h"
#include "platform/FileNames.h"
#include "platform/FileSystem.h"
#include "platform/NativeNames.h"
#include "platform/Parallel.h"
#include "platform/Paths.h"
#include "platform/ShellFileOp.h"
#include "platform/Thread.h"
#include "platform/ui/Prompt.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QStackedWidget>
#include <QTimer>

#include <utility>
#include <vector>

namespace lumi::browser {

using platform::AnythingNamed;
using platform::FileFolder;
using platform::FileNamePart;

TReqOverwrite* ReqOverwrite = nullptr;

namespace {

constexpr int FormHeight = 268;
constexpr int ButtonWidth = 89;
constexpr int ButtonHeight = 25;

// A file (not a folder) of that exact name, a dangling link included.
bool FileExists(const QString& path) {
    return platform::AnythingNamed(path) && !platform::IsFolder(path);
}

// What stands at a target: nothing, a file (anything but a folder, a
// dangling link included), a folder a folder may merge into, or a link to
// a folder (neither).
enum TTargetKind : std::uint8_t { tkNothing, tkFile, tkFolder, tkFolderLink };

TTargetKind KindOf(const QString& path) {
    const auto st = platform::FileStatus(path, platform::lrNoFollow);
    if (!st) return tkNothing;
    if (st->IsFolder()) return tkFolder;
    if (st->Type != platform::etLink) return tkFile;
    const auto followed = platform::FileStatus(path);
    return followed && followed->IsFolder() ? tkFolderLink : tkFile;
}

// The kinds of all targets, looked up side by side: a long list on a share
// that answers each call late costs a fraction of the calls' time.
std::vector<TTargetKind> KindsOf(const QStringList& targets) {
    std::vector<TTargetKind> kinds(std::size_t(targets.size()), tkNothing);
    platform::ParallelFor(kinds.size(), 512, [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i)
            kinds[i] = KindOf(targets[qsizetype(i)]);
    });
    return kinds;
}

// Size and time of a file-system entry as the dialog shows them; blank when
// the entry cannot be read.
// Read by the name's own bytes (NativeNames.h).
QString SizeText(const QString& path) {
    const auto st = platform::FileStatus(path);
    return st ? QString::number(st->Size) + QStringLiteral(" Bytes") : QString();
}

QString TimeText(const QString& path) {
    const auto st = platform::FileStatus(path);
    if (!st) return QString();
    const QDateTime time = QDateTime::fromMSecsSinceEpoch(st->MTimeNs / 1000000);
    if (!time.isValid()) return QString();
    // The user's short date and long time; a file time is local, so no zone.
    const QLocale locale;
    static const QRegularExpression zone(QStringLiteral("\\s*t+"));
    const QString timeFormat = locale.timeFormat(QLocale::LongFormat).remove(zone).trimmed();
    return locale.toString(time.date(), QLocale::ShortFormat) + QLatin1Char(' ') +
           locale.toString(time.time(), timeFormat);
}

QImage TransparentGlyph(const QImage& bitmap) {
    // The bottom-left pixel's colour is the see-through one.
    QImage image = bitmap.convertToFormat(QImage::Format_ARGB32);
    if (image.isNull()) return image;
    const QRgb clear = image.pixel(0, image.height() - 1);
    for (int y = 0; y < image.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x)
            if (row[x] == clear) row[x] = qRgba(0, 0, 0, 0);
    }
    return image;
}

QPushButton* Button(const QString& text, const char* name, QWidget* parent, int x, int y) {
    auto* b = new QPushButton(text, parent);
    b->setObjectName(QLatin1String(name));
    b->setGeometry(x, y, ButtonWidth, ButtonHeight);
    return b;
}

QLabel* Label(const QString& text, const char* name, QWidget* parent, const QRect& r) {
    auto* l = new QLabel(text, parent);
    l->setObjectName(QLatin1String(name));
    l->setGeometry(r);
    return l;
}

} // namespace

// One check: what the interface thread hands its worker, and what comes back.
struct TReqOverwrite::TCheck {
    QStringList Sources, Targets;
    bool Create = false;
    std::atomic<bool> Stop{false};
    qsizetype Pairs = 0;              // as handed over; the walk changes the lists
    std::atomic<qsizetype> Walked{0}; // top-level pairs, for the progress window
    // The walk's result.
    bool Result = false;
    bool Wide = false; // it went the way of several pairs
    std::shared_ptr<platform::TFileOpPlan> Plan = std::make_shared<platform::TFileOpPlan>();
    // The interface thread's only.
    QPointer<TReqOverwrite> Dialog;
    QPointer<QWidget> Owner;
    QPointer<QObject> Context;
    bool HasContext = false;
    TCheckDone Done;
    QElapsedTimer Clock;
    std::unique_ptr<platform::TFileOpProgressWindow> Window;
    bool Looking = false;
    bool Asked = false; // a question has been shown
};

TReqOverwrite::TReqOverwrite(QWidget* parent) : QDialog(parent) {
    if (!ReqOverwrite) ReqOverwrite = this;
    setObjectName(QStringLiteral("ReqOverwrite"));
    setWindowTitle(QStringLiteral("Replace existing file"));
    // The close box is the only border icon.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                   Qt::MSWindowsFixedSizeDialogHint);

    Image3 = new QLabel(this);
    Image3->setObjectName(QStringLiteral("Image3"));
    Image3->setGeometry(8, 8, 32, 32);
    Image3->setPixmap(
        QPixmap::fromImage(TransparentGlyph(controls::LoadBitmapResource(QStringLiteral("OVRWRT")))));

    FilenameLbl = Label(QString(), "FilenameLbl", this, QRect(52, 8, 268, 18));
    QFont bold = FilenameLbl->font();
    bold.setBold(true);
    FilenameLbl->setFont(bold);
    Label1 = Label(QStringLiteral("already exists:"), "Label1", this, QRect(52, 26, 268, 18));
    ZSize = Label(QString(), "ZSize", this, QRect(76, 46, 244, 18));
    ZTime = Label(QString(), "ZTime", this, QRect(76, 64, 244, 18));

    Pages = new QStackedWidget(this);
    Pages->setObjectName(QStringLiteral("Pages"));
    Pages->setGeometry(8, 88, 312, 96);
    CopyPage = new QWidget;
    CopyPage->setObjectName(QStringLiteral("Copy"));
    Label2 = Label(QStringLiteral("Replace it with:"), "Label2", CopyPage, QRect(44, 0, 268, 18));
    QSize = Label(QString(), "QSize", CopyPage, QRect(68, 20, 244, 18));
    QTime = Label(QString(), "QTime", CopyPage, QRect(68, 38, 244, 18));
    Label8 = Label(QStringLiteral("Or enter a different name for the new file:"), "Label8", CopyPage,
                   QRect(0, 70, 312, 18));
    CreatePage = new QWidget;
    CreatePage->setObjectName(QStringLiteral("Create"));
    Label3 =
        Label(QStringLiteral("You can replace it by the new file or enter enter a different name for the "
                             "new file:"),
              "Label3", CreatePage, QRect(0, 30, 312, 58));
    Label3->setWordWrap(true);
    Label3->setAlignment(Qt::AlignLeft | Qt::AlignBottom);
    Pages->addWidget(CopyPage);
    Pages->addWidget(CreatePage);

    NewName = new TFileNameEdit(ikSilent, this);
    NewName->setObjectName(QStringLiteral("NewName"));
    NewName->setGeometry(8, 192, 312, 24);
    NewName->installEventFilter(this);

    const int row = 230;
    Button1 = Button(QStringLiteral("&Replace"), "Button1", this, 8, row);
    RenBtn = Button(QStringLiteral("Re&name"), "RenBtn", this, (8 + 320 - ButtonWidth) / 2, row);
    Button5 = Button(QStringLiteral("&Don't replace"), "Button5", this, 320 - ButtonWidth, row);
    RenBtn->setDefault(true);

    ReplaceAllBtn = Button(QStringLiteral("Replace all"), "ReplaceAllBtn", this, RightColumnLeft, 8);
    RenameAllBtn = Button(QStringLiteral("Rename all"), "RenameAllBtn", this, RightColumnLeft, 40);
    ReplaceNoneBtn = Button(QStringLiteral("Replace none"), "ReplaceNoneBtn", this, RightColumnLeft, 72);
    CancelBtn = Button(QStringLiteral("Cancel"), "CancelBtn", this, RightColumnLeft, 104);

    connect(Button1, &QPushButton::clicked, this, [this] { done(mrReplace); });
    connect(RenBtn, &QPushButton::clicked, this, [this] { RenameClick(mrRename); });
    connect(RenameAllBtn, &QPushButton::clicked, this, [this] { RenameClick(mrRenameAll); });
    connect(Button5, &QPushButton::clicked, this, [this] { done(mrDontReplace); });
    connect(ReplaceAllBtn, &QPushButton::clicked, this, [this] { done(mrReplaceAll); });
    connect(ReplaceNoneBtn, &QPushButton::clicked, this, [this] { done(mrReplaceNone); });
    connect(CancelBtn, &QPushButton::clicked, this, [this] { done(mrCancelOperation); });

    SetSingle(false);
}

TReqOverwrite::~TReqOverwrite() {
    if (ReqOverwrite == this) ReqOverwrite = nullptr;
    // A walk still running finds no dialog to ask and runs nothing.
    if (FRunning) FRunning->Stop.store(true);
}

void TReqOverwrite::SetSingle(bool single) {
    const int right = single ? Pages->x() + Pages->width() : CancelBtn->x() + CancelBtn->width();
    setFixedSize(right + 8, FormHeight);
    for (QPushButton* b : {CancelBtn, ReplaceNoneBtn, ReplaceAllBtn, RenameAllBtn})
        b->setEnabled(!single);
}

std::atomic<std::uint64_t> TReqOverwrite::FLookups{0};

namespace {

bool IsReserved(const QHash<QString, int>* reserved, const QString& path,
                std::atomic<std::uint64_t>& lookups) {
    ++lookups;
    return reserved && reserved->value(path) > 0;
}

// A long list shows that it is being checked at once, a short one once the
// check has taken a while.
constexpr int ManyPairs = 1000;
constexpr int CheckingAfterMs = 1000;

} // namespace

bool TReqOverwrite::Taken(const QString& path) const {
    return AnythingNamed(path) || IsReserved(FReserved, path, FLookups);
}

TReqOverwrite::TQuestion TReqOverwrite::Prepare(const QString& source, const QString& target,
                                                const QHash<QString, int>* reserved) {
    TQuestion q;
    if (!source.isEmpty()) {
        q.Name = platform::ShownName(FileNamePart(source));
        q.QSize = SizeText(source);
        q.QTime = TimeText(source);
    } else {
        q.Name = platform::ShownName(FileNamePart(target));
        q.CopyPage = false;
    }
    q.ZSize = SizeText(target);
    q.ZTime = TimeText(target);
    q.TargetFolder = FileFolder(target);
    q.Proposed = controls::ConcatPath(q.TargetFolder,
                                      FileNamePart(UniqueFileName(target, [reserved](const QString& p) {
                                          return IsReserved(reserved, p, FLookups);
                                      })));
    q.Ext = platform::ShownName(ExtractFileExt(FileNamePart(target)));
    return q;
}

int TReqOverwrite::Show(const TQuestion& q, const QHash<QString, int>* reserved, QString& newTarget) {
    if (q.Width != wKeep) SetSingle(q.Width == wSingle);
    if (!q.Replaceable) {
        Button1->setEnabled(false);
        ReplaceAllBtn->setEnabled(false);
    }
    FilenameLbl->setText(q.Name);
    if (q.CopyPage) {
        QSize->setText(q.QSize);
        QTime->setText(q.QTime);
        Pages->setCurrentWidget(CopyPage);
    } else {
        Pages->setCurrentWidget(CreatePage);
    }
    ZSize->setText(q.ZSize);
    ZTime->setText(q.ZTime);

    FTargetFolder = q.TargetFolder;
    FProposedTarget = q.Proposed;
    NewName->setText(platform::ShownName(FileNamePart(FProposedTarget)));
    FTargetExt = q.Ext;
    NewName->Extension = FTargetExt;

    FReserved = reserved;
    const int result = platform::Prompt::Exec(this);
    FReserved = nullptr;
    newTarget = controls::ConcatPath(FTargetFolder, TypedName());
    if (!q.Replaceable) {
        Button1->setEnabled(true);
        ReplaceAllBtn->setEnabled(CancelBtn->isEnabled());
    }
    return result;
}

int TReqOverwrite::AskOverwrite(const QString& source, const QString& target, QString& newTarget) {
    return Show(Prepare(source, target, nullptr), nullptr, newTarget);
}

int TReqOverwrite::AskOverwriteSingle(const QString& source, const QString& target, QString& newTarget) {
    TQuestion q = Prepare(source, target, nullptr);
    q.Width = wSingle;
    return Show(q, nullptr, newTarget);
}

// The walk over a check's pairs, on the worker: every look at the disk is
// made here, and the dialog is shown on the interface thread while the
// walk waits for the answer.
class TReqOverwrite::TWalk {
public:
    explicit TWalk(TCheck& check) : C(check), Dialog(check.Dialog) {}
    bool Run();

private:
    bool Reserved(const QString& path) const { return IsReserved(&FReserved, path, FLookups); }
    void Reserve(const QString& path, int change) {
        ++FLookups;
        int& count = FReserved[path];
        count += change;
        if (count <= 0) FReserved.remove(path);
    }
    QString Propose(const QString& target) const {
        return controls::ConcatPath(
            FileFolder(target),
            FileNamePart(UniqueFileName(target, [this](const QString& p) { return Reserved(p); })));
    }
    int Ask(const QString& source, const QString& target, bool replaceable, TWidth width, QString& newTarget);
    // The answer for one collision: asked, or the remembered one for the
    // whole operation. An incoming file (not replaceable) is never replaced.
    int Decide(const QString& source, const QString& target, bool replaceable, bool create, int& remembered,
               QString& newTarget);
    // The files the folder source would replace in target, which it merges
    // into, asked about at every depth; false when the user cancelled.
    bool MergeInto(const QString& source, const QString& target, int& remembered);
    bool MergeFolder(const QString& source, const QString& target, int& remembered);

    TCheck& C;
    // Copied on the interface thread; only looked at there.
    const QPointer<TReqOverwrite> Dialog;
    // The targets of the operation, with how many pairs claim each.
    QHash<QString, int> FReserved;
};

int TReqOverwrite::TWalk::Ask(const QString& source, const QString& target, bool replaceable, TWidth width,
                              QString& newTarget) {
    if (C.Stop.load()) return mrCancelOperation;
    TQuestion q = Prepare(source, target, &FReserved);
    q.Replaceable = replaceable;
    q.Width = width;
    int result = mrCancelOperation;
    const auto show = [&] {
        // The dialog has gone, or the user stopped the check meanwhile.
        if (!Dialog || C.Stop.load()) return;
        // The question is the window the user deals with now; "Checking..."
        // comes back if the check goes on for a while after it.
        C.Window.reset();
        C.Clock.restart();
        C.Asked = true;
        result = Dialog->Show(q, &FReserved, newTarget);
    };
    if (platform::IsInterfaceThread())
        show();
    else
        platform::Synchronize(show);
    return result;
}

int TReqOverwrite::TWalk::Decide(const QString& source, const QString& target, bool replaceable, bool create,
                                 int& remembered, QString& newTarget) {
    int answer = remembered;
    if (!remembered || (remembered == mrReplaceAll && !replaceable)) {
        answer = Ask(create ? QString() : source, target, replaceable, wWide, newTarget);
        if (answer == mrReplaceAll || answer == mrRenameAll || answer == mrReplaceNone) remembered = answer;
    } else if (remembered == mrRenameAll) {
        newTarget = Propose(target);
    }
    if (!replaceable && (answer == mrReplace || answer == mrReplaceAll)) {
        answer = mrRename;
        newTarget = Propose(target);
    }
    return answer;
}

bool TReqOverwrite::TWalk::MergeInto(const QString& source, const QString& target, int& remembered) {
    // A link given as a source is copied as what it leads to; a link in the
    // target's place is no folder to merge into.
    const auto from = platform::FileStatus(source);
    if (!from || !from->IsFolder()) return true;
    const auto to = platform::FileStatus(target, platform::lrNoFollow);
    if (!to || !to->IsFolder()) return true; // gone since it was looked at
    // A folder onto itself or into itself is refused by the operation.
    if (from->SameFileAs(*to) || platform::PathIsWithin(target, source)) return true;
    return MergeFolder(source, platform::NormalizePath(target), remembered);
}

bool TReqOverwrite::TWalk::MergeFolder(const QString& source, const QString& target, int& remembered) {
    if (C.Stop.load()) return false;
    QStringList names;
    if (platform::FolderNames(source, names) != 0) return true; // the operation says why
    names.sort();
    // Every incoming name claims its place, so that no proposal lands on it.
    for (const QString& name : names)
        Reserve(target + platform::PathDelim + name, 1);
    // Most incoming names are new there, so the target is looked at first;
    // the looks are made side by side, the questions then one by one.
    enum TMeeting : std::uint8_t { mNone, mFiles, mFolders };
    std::vector<TMeeting> meetings(std::size_t(names.size()), mNone);
    platform::ParallelFor(meetings.size(), 256, [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) {
            const QString& name = std::as_const(names)[qsizetype(i)];
            const auto toSt = platform::FileStatus(target + platform::PathDelim + name, platform::lrNoFollow);
            if (!toSt) continue;
            const auto fromSt =
                platform::FileStatus(source + platform::PathDelim + name, platform::lrNoFollow);
            if (!fromSt) continue;
            // A file onto a folder, or a folder onto a file, is refused by
            // the operation, not replaced.
            if (fromSt->IsFolder() == toSt->IsFolder()) meetings[i] = fromSt->IsFolder() ? mFolders : mFiles;
        }
    });
    for (qsizetype i = 0; i < names.size(); ++i) {
        const TMeeting meeting = meetings[std::size_t(i)];
        if (meeting == mNone) continue;
        const QString from = source + platform::PathDelim + names[i];
        const QString to = target + platform::PathDelim + names[i];
        if (meeting == mFolders) {
            if (!MergeFolder(from, to, remembered)) return false;
            continue;
        }
        QString newTarget;
        switch (Decide(from, to, true, false, remembered, newTarget)) {
        case mrRename:
        case mrRenameAll:
            Reserve(to, -1);
            Reserve(newTarget, 1);
            C.Plan->RenameTo.insert(to, newTarget);
            break;
        case mrDontReplace:
        case mrReplaceNone:
            Reserve(to, -1);
            C.Plan->Skip.insert(to);
            break;
        case mrCancelOperation:
            return false;
        default:
            C.Plan->Replace.insert(to);
            break;
        }
    }
    return true;
}

bool TReqOverwrite::TWalk::Run() {
    QStringList& sources = C.Sources;
    QStringList& targets = C.Targets;
    const bool create = C.Create;
    if (sources.size() != targets.size()) return false;
    auto replaced = [&](const QString& target) { C.Plan->Replace.insert(platform::NormalizePath(target)); };

    if (targets.size() == 1 && FileExists(targets[0])) {
        QString newTarget;
        switch (Ask(sources[0], targets[0], true, wSingle, newTarget)) {
        case mrRename:
            targets[0] = newTarget;
            return true;
        case mrReplace:
            replaced(targets[0]);
            return true;
        default: // Don't replace, Escape, the close box
            return false;
        }
    }

    C.Wide = true;
    // A target another pair is to make counts as taken too, so that no
    // incoming file lands on another one of the same operation.
    FReserved.reserve(targets.size());
    for (const QString& target : targets)
        Reserve(target, 1);
    // An earlier pair's target is not there yet; replacing it would replace
    // an incoming file, so only a file that existed before may be replaced.
    QSet<QString> earlier;
    earlier.reserve(targets.size());
    enum TCollision { None, Existing, Incoming };
    // Looked at before any pair is renamed or left out; index i still holds
    // the i-th pair when the walk reaches it.
    const std::vector<TTargetKind> kinds = KindsOf(targets);
    auto collides = [&](qsizetype i) {
        ++FLookups;
        if (earlier.contains(targets[i])) return Incoming;
        return kinds[std::size_t(i)] == tkFile ? Existing : None;
    };
    int remembered = 0;
    // Pairs left out are closed up once, whichever way the walk ends, so a
    // long list with many of them costs no more than a short one.
    qsizetype kept = 0;
    auto keep = [&](qsizetype i) {
        if (kept != i) {
            sources[kept] = std::move(sources[i]);
            targets[kept] = std::move(targets[i]);
        }
        ++kept;
    };
    auto finish = [&](qsizetype from, bool result) {
        for (qsizetype i = from; i < targets.size(); ++i)
            keep(i);
        sources.resize(kept);
        targets.resize(kept);
        return result;
    };
    for (qsizetype i = 0; i < targets.size(); ++i) {
        C.Walked.store(i);
        if (C.Stop.load()) return finish(i, false);
        const TCollision collision = collides(i);
        if (collision == None) {
            if (!create && kinds[std::size_t(i)] == tkFolder &&
                !MergeInto(sources[i], targets[i], remembered))
                return finish(i, false);
            earlier.insert(targets[i]);
            keep(i);
            continue;
        }
        QString newTarget;
        switch (Decide(sources[i], targets[i], collision == Existing, create, remembered, newTarget)) {
        case mrRename:
        case mrRenameAll:
            Reserve(targets[i], -1);
            Reserve(newTarget, 1);
            targets[i] = newTarget;
            earlier.insert(targets[i]);
            keep(i);
            break;
        case mrDontReplace:
        case mrReplaceNone:
            Reserve(targets[i], -1);
            break;
        case mrCancelOperation:
            return finish(i, false);
        default: // Replace, Replace all and anything else keep the pair
            replaced(targets[i]);
            earlier.insert(targets[i]);
            keep(i);
            break;
        }
    }
    return finish(targets.size(), true);
}

namespace {

// The worker of one check; it frees itself when the walk is over, and is
// never deleted from outside.
class TCheckWorker final : public platform::TThread {
public:
    TCheckWorker(std::function<void()> walk, std::function<void()> ended, std::atomic<bool>& stop)
        : FWalk(std::move(walk)), FEnded(std::move(ended)), FStop(stop) {
        SetFreeOnTerminate(true);
    }

protected:
    void Execute() override {
        FWalk();
        platform::PostToInterface(QCoreApplication::instance(), std::move(FEnded));
    }
    // The program ends: the walk stops at its next step, asking nothing.
    void TerminatedSet() override { FStop.store(true); }

private:
    std::function<void()> FWalk;
    std::function<void()> FEnded;
    std::atomic<bool>& FStop; // lives in the check, which the walk holds
};

} // namespace

void TReqOverwrite::StartCheck(QStringList sources, QStringList targets, bool create, QWidget* owner,
                               QObject* context, TCheckDone done) {
    auto check = std::make_shared<TCheck>();
    check->Sources = std::move(sources);
    check->Targets = std::move(targets);
    check->Pairs = check->Targets.size();
    check->Create = create;
    check->Dialog = this;
    check->Owner = owner;
    check->Context = context;
    check->HasContext = context != nullptr;
    check->Done = std::move(done);
    FPending.push_back(std::move(check));
    if (!FRunning) StartNext();
}

void TReqOverwrite::StartNext() {
    if (FRunning || FPending.empty()) return;
    FRunning = std::move(FPending.front());
    FPending.pop_front();
    const std::shared_ptr<TCheck> check = FRunning;
    check->Clock.start();
    if (!FCheckTimer.isActive()) {
        FCheckTimer.setInterval(30);
        FCheckTimer.disconnect(this);
        connect(&FCheckTimer, &QTimer::timeout, this, [this] { LookAtCheck(); });
        FCheckTimer.start();
    }
    QPointer<TReqOverwrite> self(this);
    platform::TThread::StartNew<TCheckWorker>([check] { check->Result = TWalk(*check).Run(); },
                                              [self, check] {
                                                  if (self) self->CheckEnded(check);
                                              },
                                              check->Stop);
    // A long list says so at once.
    LookAtCheck();
}

void TReqOverwrite::LookAtCheck() {
    const std::shared_ptr<TCheck> check = FRunning;
    if (!check || check->Looking) return;
    const qsizetype pairs = check->Pairs;
    if (!check->Window &&
        (check->Clock.elapsed() >= CheckingAfterMs || (pairs >= ManyPairs && !check->Asked)))
        check->Window = platform::OpenFileOpProgress(check->Owner.data(), QStringLiteral("Checking..."));
    if (!check->Window) return;
    // Stopping the check runs nothing of the operation.
    if (check->Window->Cancelled()) check->Stop.store(true);
    // Last, and not again meanwhile: a modal window lets messages through
    // here, which may end the check and close the window.
    check->Looking = true;
    check->Window->SetPosition(int(1000 * check->Walked.load() / std::max<qsizetype>(1, pairs)));
    check->Looking = false;
}

void TReqOverwrite::CheckEnded(const std::shared_ptr<TCheck>& check) {
    if (FRunning == check) FRunning.reset();
    check->Window.reset();
    if (!FRunning && FPending.empty()) FCheckTimer.stop();
    if (check->Wide) SetSingle(false);
    FPlan = check->Plan;
    StartNext();
    const bool ok = check->Result && !check->Stop.load();
    if (check->Done && (!check->HasContext || check->Context))
        check->Done(ok, check->Sources, check->Targets, check->Plan);
}

bool TReqOverwrite::CheckTargets(QStringList& sources, QStringList& targets, bool create) {
    bool ended = false, result = false;
    StartCheck(sources, targets, create, parentWidget(), nullptr,
               [&](bool ok, const QStringList& s, const QStringList& t,
                   std::shared_ptr<const platform::TFileOpPlan>) {
                   result = ok;
                   sources = s;
                   targets = t;
                   ended = true;
               });
    platform::PumpUntil([&] { return ended; });
    return result;
}

QString TReqOverwrite::TypedName() const {
    // What the field showed of the proposed name's undecodable bytes stands for them.
    return platform::UnshownName(FileNamePart(FProposedTarget), NewName->text());
}

void TReqOverwrite::RenameClick(int result) {
    const QString text = TypedName();
    if (text != FileNamePart(FProposedTarget)) {
        // An empty name would name the folder itself, a pasted "/" another folder.
        if (HasInvalidFileNameChars(text)) {
            QApplication::beep();
            NewName->setFocus();
            return;
        }
        if (Taken(controls::ConcatPath(FTargetFolder, text))) {
            platform::Prompt::Show(this,
                                   QStringLiteral("This name already exists.\nPlease enter a new name!"),
                                   text, QMessageBox::NoIcon, QMessageBox::Ok);
            NewName->setFocus();
            return;
        }
    }
    done(result);
}

void TReqOverwrite::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    RenBtn->setFocus();
}

void TReqOverwrite::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        // Escape is the first enabled cancel button's.
        (CancelBtn->isEnabled() ? CancelBtn : Button5)->click();
        return;
    }
    QDialog::keyPressEvent(event);
}

bool TReqOverwrite::eventFilter(QObject* watched, QEvent* event) {
    if (watched == NewName && event->type() == QEvent::FocusIn) {
        // After the focus change, which may select the whole text itself.
        QTimer::singleShot(0, NewName, [this] {
            NewName->setSelection(0, int(std::max<qsizetype>(0, NewName->text().size() - FTargetExt.size())));
        });
    }
    return QDialog::eventFilter(watched, event);
}

void TReqOverwrite::reject() {
    done(mrCancelOperation);
}

} // namespace lumi::browser
