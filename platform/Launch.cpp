#include "platform/Launch.h"

#include "platform/DropFiles.h"
#include "platform/FileStream.h"
#include "platform/FileSystem.h"
#include "platform/NativeNames.h"
#include "platform/Paths.h"
#include "platform/Thread.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QFile>
#include <QHash>
#include <QMimeDatabase>
#include <QPointer>
#include <QProcess>
#include <QStandardPaths>
#include <QUrl>

#include <memory>
#include <vector>

namespace lumi::platform {

namespace {
TLaunchHook& Hook() {
    static TLaunchHook hook;
    return hook;
}

TProgramQuery& QuerySeam() {
    static TProgramQuery query;
    return query;
}

TDocumentOpener& OpenerSeam() {
    static TDocumentOpener opener;
    return opener;
}

// xdg-open reports success as soon as it has started, also when no program
// is set up for the file's type; so xdg-mime is asked first where it is
// there. It can take seconds, so it never runs on the interface thread.
bool AskDesktop(const QString& type) {
    const QString query = QStandardPaths::findExecutable(QStringLiteral("xdg-mime"));
    if (query.isEmpty()) return true;
    QProcess process;
    process.start(query, {QStringLiteral("query"), QStringLiteral("default"), type});
    // A query that hangs is no answer; let the opener try.
    if (!process.waitForFinished(3000)) {
        process.kill();
        process.waitForFinished(1000);
        return true;
    }
    return process.exitCode() == 0 && !process.readAllStandardOutput().trimmed().isEmpty();
}

bool Open(const QString& path) {
    if (OpenerSeam()) return OpenerSeam()(path);
    // The URL percent-encodes the path's own bytes, which the opener decodes.
    return QDesktopServices::openUrl(FileUrl(path));
}

// What the desktop answered per type (interface thread only), and the
// documents waiting for a question still out.
struct TWaiting {
    QString Path;
    std::function<void()> OnNoProgram;
};
struct TAnswers {
    QHash<QString, bool> Known;
    QHash<QString, std::vector<TWaiting>> Asked;
};
TAnswers& Answers() {
    static TAnswers answers;
    return answers;
}

void Answered(const QString& type, bool hasProgram) {
    TAnswers& a = Answers();
    a.Known.insert(type, hasProgram);
    std::vector<TWaiting> waiting = a.Asked.take(type);
    for (TWaiting& w : waiting) {
        if (hasProgram && Open(w.Path)) continue;
        if (w.OnNoProgram) w.OnNoProgram();
    }
}

class TProgramQueryThread final : public TThread {
public:
    explicit TProgramQueryThread(const QString& type) : FType(type) {
        SetFreeOnTerminate(true);
        SetPriority(tpLower);
    }

protected:
    void Execute() override {
        const TProgramQuery query = QuerySeam();
        const bool has = query ? query(FType) : AskDesktop(FType);
        const QString type = FType;
        PostToInterface(QCoreApplication::instance(), [type, has] { Answered(type, has); });
    }

private:
    QString FType;
};

} // namespace

bool OpenDocument(const QString& path, std::function<void()> onNoProgram) {
    if (Hook()) return Hook()({lkOpenDocument, path, {}});
    if (path.isEmpty() || !FileStatus(path)) return false;
    if (!OpenerSeam() && QStandardPaths::findExecutable(QStringLiteral("xdg-open")).isEmpty()) return false;
    // The type from the name and the contents, read by the name's own bytes.
    QString type;
    if (IsFolder(path)) {
        type = QStringLiteral("inode/directory");
    } else {
        QFile file;
        OpenRegularFile(path, file); // unreadable: typed by its name alone
        type = QMimeDatabase().mimeTypeForFileNameAndData(ShownName(LastPathPart(path)), &file).name();
    }
    TAnswers& a = Answers();
    if (const auto known = a.Known.constFind(type); known != a.Known.constEnd())
        return known.value() && Open(path);
    const bool first = !a.Asked.contains(type);
    a.Asked[type].push_back({path, std::move(onNoProgram)});
    if (first) TThread::StartNew<TProgramQueryThread>(type);
    return true;
}

bool StartProgram(const QString& path, const QStringList& args) {
    if (Hook()) return Hook()({lkStartProgram, path, args});
    if (path.isEmpty()) return false;
    return QProcess::startDetached(path, args);
}

void SetLaunchHook(TLaunchHook hook) {
    Hook() = std::move(hook);
}

void SetProgramQuery(TProgramQuery query) {
    QuerySeam() = std::move(query);
    Answers().Known.clear();
}

void SetDocumentOpener(TDocumentOpener opener) {
    OpenerSeam() = std::move(opener);
}

} // namespace lumi::platform
