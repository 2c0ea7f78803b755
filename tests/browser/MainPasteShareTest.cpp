// Pasting onto a slow share: while the share holds its calls the paste has
// returned and the window answers (a timer ticks, the interface thread makes
// no status call), the collision found on the share is still asked about,
// the copy completes once the share answers, a folder chosen meanwhile keeps
// its own list, and a window closed meanwhile neither waits nor copies.
#include "../controls/FakeMounts.h"
#include "SlowShareMount.h"
#include "TestSupport.h"

#include "browser/FolderPane.h"
#include "browser/MainForm.h"
#include "browser/Options.h"
#include "browser/ReqOverwrite.h"
#include "controls/DirTree.h"
#include "controls/FileListView.h"
#include "platform/FileSystem.h"
#include "platform/Registry.h"
#include "platform/Thread.h"
#include "platform/ui/Prompt.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMimeData>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

using namespace lumi;
using namespace lumi::browser;
using namespace lumi::tests;
using platform::Prompt;

namespace {

// Lets the share go on its own if the test has not after a long while, so
// that a window that waits for the share fails the test instead of hanging it.
class TBackstop {
public:
    explicit TBackstop(TSlowShare& share)
        : FThread([this, &share] {
              std::unique_lock<std::mutex> lock(FMutex);
              if (!FCond.wait_for(lock, std::chrono::seconds(20), [this] { return FDone; })) share.Release();
          }) {}
    ~TBackstop() {
        {
            std::lock_guard<std::mutex> lock(FMutex);
            FDone = true;
        }
        FCond.notify_all();
        FThread.join();
    }

private:
    std::mutex FMutex;
    std::condition_variable FCond;
    bool FDone = false;
    std::thread FThread;
};

class MainPasteShareTest : public ::testing::Test {
protected:
    void SetUp() override {
        Local = FreshDir("paste-share-local");
        const QString source = FreshDir("paste-share-src");
        QDir().mkpath(Local + "/in");
        QDir().mkpath(Local + "/here");
        QDir().mkpath(source + "/photos");
        for (const char* name : {"a.jpg", "b.jpg", "c.jpg"})
            WriteFile(Local + "/in/" + name, QByteArray("local ") + name);
        WriteFile(Local + "/here/h.jpg", "h");
        WriteFile(source + "/photos/b.jpg", "share b.jpg");
        Share = std::make_unique<TSlowShare>(source, QStringLiteral("paste-share"), 100);
        if (!Share->Mounted()) return;
        Fake = std::make_unique<TFakeComputer>(std::vector{Mount(Local), Mount(Share->Path())});
        QFile::remove(platform::RegistryFilePath());
        ResetSettings();
        Settings.ShowPreview = false;
        Settings.ViewMode = vmList;
    }
    void TearDown() override {
        Backstop.reset();
        if (Share) Share->Release();
        Form.reset();
        Fake.reset();
        QGuiApplication::clipboard()->clear();
        ResetSettings();
    }
    TMainForm& Open() {
        Form = std::make_unique<TMainForm>();
        Form->SetParams({Photos()});
        Form->resize(1000, 700);
        Form->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(Form.get()));
        WaitShown();
        return *Form;
    }
    void WaitShown() {
        platform::PumpUntil([this] { return !Form->Folders().Busy && !Form->Ui().FileList->Reading(); });
    }
    QString Photos() const { return Share->Path() + "/photos"; }
    void OfferLocal(std::initializer_list<const char*> names) {
        auto* data = new QMimeData;
        QList<QUrl> urls;
        for (const char* n : names)
            urls << QUrl::fromLocalFile(Local + "/in/" + n);
        data->setUrls(urls);
        QGuiApplication::clipboard()->setMimeData(data);
    }
    // Pastes while the share holds its calls: the paste returns, the check
    // is in its call at the share, and the window's timer ticks on meanwhile
    // with no status call made on the interface thread.
    void PasteWhileHeld() {
        int ticks = 0;
        QTimer ticker;
        ticker.setInterval(5);
        QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
        ticker.start();
        Share->Hold();
        Share->Counts(); // taken in order: once it has counted, it holds
        Backstop = std::make_unique<TBackstop>(*Share);
        const std::uint64_t here = platform::StatusCallCountHere();
        Form->Ui().PasteClp->trigger();
        EXPECT_TRUE(Form->FileOperationsRunning());
        EXPECT_TRUE(Share->WaitForHeld(1)) << "the check never reached the share";
        const int from = ticks;
        EXPECT_TRUE(platform::PumpUntil([&] { return ticks >= from + 5; }, 10000));
        EXPECT_TRUE(Form->FileOperationsRunning());
        EXPECT_EQ(platform::StatusCallCountHere() - here, 0u);
    }
    void Release() {
        Backstop.reset();
        Share->Release();
    }
    void Settle() {
        EXPECT_TRUE(platform::PumpUntil([this] { return !Form->FileOperationsRunning(); }, 60000));
    }

    QString Local;
    std::unique_ptr<TSlowShare> Share;
    std::unique_ptr<TFakeComputer> Fake;
    std::unique_ptr<TMainForm> Form;
    std::unique_ptr<TBackstop> Backstop;
};

} // namespace

TEST_F(MainPasteShareTest, APasteOntoAHeldShareReturnsAndCompletesOnRelease) {
    if (!Share->Mounted()) GTEST_SKIP() << "FUSE not available: " << Share->Error();
    struct Case {
        const char* name;
        std::initializer_list<const char*> pasted;
        int answer; // to a collision, 0: none expected
        QStringList after;
    } const cases[] = {
        {"new files", {"a.jpg", "c.jpg"}, 0, {"a.jpg", "b.jpg", "c.jpg"}},
        {"a collision found on the share is asked about and renamed",
         {"a.jpg", "b.jpg"},
         int(mrRename),
         {"a.jpg", "b#2.jpg", "b.jpg"}},
        {"the collision's pair left out", {"a.jpg", "b.jpg"}, int(mrDontReplace), {"a.jpg", "b.jpg"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const char* name : {"a.jpg", "b#2.jpg", "c.jpg"})
            QFile::remove(Photos() + "/" + name);
        Open();
        QStringList collided;
        if (c.answer)
            Prompt::ScriptDialog([&collided, answer = c.answer](QDialog* d) {
                auto* dlg = qobject_cast<TReqOverwrite*>(d);
                EXPECT_NE(dlg, nullptr);
                if (!dlg) return int(mrCancelOperation);
                collided << dlg->FilenameLbl->text();
                return answer;
            });
        OfferLocal(c.pasted);
        PasteWhileHeld();
        EXPECT_TRUE(collided.isEmpty()) << "asked before the share answered";
        Release();
        Settle();
        EXPECT_EQ(Prompt::PendingAnswers(), 0);
        EXPECT_EQ(collided, c.answer ? QStringList{"b.jpg"} : QStringList{});
        EXPECT_EQ(QDir(Photos()).entryList(QDir::Files, QDir::Name), c.after);
        EXPECT_EQ(ReadFile(Photos() + "/a.jpg"), "local a.jpg");
        EXPECT_EQ(ReadFile(Photos() + "/b.jpg"), "share b.jpg");
        if (c.after.contains("b#2.jpg")) EXPECT_EQ(ReadFile(Photos() + "/b#2.jpg"), "local b.jpg");
        Form.reset();
    }
}

// The user's order holds when another folder is shown by the time the share
// answers: the files go where they were pasted, and the folder shown keeps
// its own list.
TEST_F(MainPasteShareTest, APasteGoesToItsFolderWhileAnotherIsShown) {
    if (!Share->Mounted()) GTEST_SKIP() << "FUSE not available: " << Share->Error();
    TMainForm& form = Open();
    OfferLocal({"a.jpg", "c.jpg"});
    PasteWhileHeld();
    form.Ui().DirTree->SetDirectory(Local + "/here");
    WaitShown();
    ASSERT_EQ(form.CurDir, Local + "/here");
    Release();
    Settle();
    EXPECT_EQ(QDir(Photos()).entryList(QDir::Files, QDir::Name), QStringList({"a.jpg", "b.jpg", "c.jpg"}));
    EXPECT_EQ(form.CurDir, Local + "/here");
    ASSERT_EQ(form.Ui().FileList->Count(), 1);
    EXPECT_EQ(form.Ui().FileList->Item(0)->Caption(), "h.jpg");
    EXPECT_TRUE(QDir(Local + "/here").entryList(QDir::Files) == QStringList{"h.jpg"});
}

// Closing the window while the check waits for the share neither waits for
// it nor copies anything afterwards.
TEST_F(MainPasteShareTest, AWindowClosedWhileTheCheckWaitsCopiesNothing) {
    if (!Share->Mounted()) GTEST_SKIP() << "FUSE not available: " << Share->Error();
    const int threads = platform::LiveThreadCount();
    Open();
    OfferLocal({"a.jpg", "c.jpg"});
    PasteWhileHeld();
    Form.reset();
    EXPECT_EQ(Share->Counts()["waiting"], 1);
    Release();
    // The worker's walk ends with no window to hand its result to.
    EXPECT_TRUE(platform::PumpUntil([&] { return platform::LiveThreadCount() <= threads; }, 30000));
    EXPECT_EQ(QDir(Photos()).entryList(QDir::Files, QDir::Name), QStringList{"b.jpg"});
}
