// An operation started on a worker: Start returns at once, the work's every
// status call is made off the interface thread while a timer there ticks on,
// the progress window and the questions come on the interface thread, Cancel
// in the window stops the work at its next step, and a context that goes
// away stops it without a word. Over a held share the window answers while
// the copy waits for the share.
#include "SlowShareMount.h"
#include "TestSupport.h"

#include "platform/FileSystem.h"
#include "platform/ShellFileOp.h"
#include "platform/Thread.h"
#include "platform/ui/FileOpDialogs.h"

#include <QDir>
#include <QTimer>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

using namespace lumi::platform;
using lumi::tests::FreshDir;
using lumi::tests::ReadFile;
using lumi::tests::TSlowShare;
using lumi::tests::WriteFile;

namespace {

constexpr int Many = 3000; // enough for the progress window to open at once

// What the scripted dialogs saw; touched on the interface thread only, which
// OnInterface says held for every call.
struct TSeen {
    int Opened = 0;
    QStringList Texts;
    std::vector<int> Positions;
    int Looks = 0; // how often the window was asked whether it was cancelled
    bool Cancel = false;
    QStringList Asked;
    std::vector<TFileOpAnswer> Answers;
    bool OnInterface = true;
    // Called as the window moves on, as a modal window lets messages through.
    std::function<void()> OnPosition;
};

class TFakeWindow final : public TFileOpProgressWindow {
public:
    explicit TFakeWindow(TSeen& seen) : FSeen(seen) {}
    void SetText(const QString& text) override {
        FSeen.OnInterface = FSeen.OnInterface && IsInterfaceThread();
        FSeen.Texts << text;
    }
    void SetPosition(int permille) override {
        FSeen.OnInterface = FSeen.OnInterface && IsInterfaceThread();
        FSeen.Positions.push_back(permille);
        if (FSeen.OnPosition) FSeen.OnPosition();
    }
    bool Cancelled() const override {
        FSeen.OnInterface = FSeen.OnInterface && IsInterfaceThread();
        ++FSeen.Looks;
        return FSeen.Cancel;
    }

private:
    TSeen& FSeen;
};

// A gate the worker's progress hook stops at, at one step, until the test
// opens it (or a long while has passed, so that a fault fails the test
// rather than hanging it).
struct TGate {
    int AtItem = -1;
    std::atomic<bool> Reached{false};
    std::atomic<bool> OffInterface{true};
    std::atomic<int> Steps{0};
    TAutoResetEvent Open;
};

class ShellFileOpWorkerTest : public ::testing::Test {
protected:
    void SetUp() override {
        SetFileOpDialogs({[this](const TFileOpQuestion& q) {
                              Seen.OnInterface = Seen.OnInterface && IsInterfaceThread();
                              Seen.Asked << q.Text;
                              if (Seen.Answers.empty()) return faCancel;
                              const TFileOpAnswer a = Seen.Answers.front();
                              Seen.Answers.erase(Seen.Answers.begin());
                              return a;
                          },
                          [this](QWidget*, const QString& text) {
                              Seen.OnInterface = Seen.OnInterface && IsInterfaceThread();
                              ++Seen.Opened;
                              Seen.Texts << text;
                              return std::unique_ptr<TFileOpProgressWindow>(
                                  std::make_unique<TFakeWindow>(Seen));
                          }});
        TShellFileOp::SetProgressHook([gate = Gate](const TFileOpProgress& p) {
            gate->OffInterface = gate->OffInterface && !IsInterfaceThread();
            ++gate->Steps;
            if (p.ItemIndex == gate->AtItem && !gate->Reached.exchange(true)) gate->Open.Wait(20000);
            return true;
        });
        Ticker.setInterval(5);
        QObject::connect(&Ticker, &QTimer::timeout, [this] { ++Ticks; });
        Ticker.start();
    }
    void TearDown() override {
        Gate->Open.Set();
        TShellFileOp::SetProgressHook({});
        InstallFileOpDialogs();
    }
    // Many small files in a fresh source folder, and a fresh target folder.
    void MakeMany(int count) {
        Src = FreshDir("sfo-worker/src");
        Dst = FreshDir("sfo-worker/dst");
        Sources.clear();
        for (int i = 0; i < count; ++i) {
            Sources << Src + QStringLiteral("/p%1.jpg").arg(i, 4, 10, QLatin1Char('0'));
            ASSERT_TRUE(WriteFile(Sources.last(), QByteArray::number(i)));
        }
    }
    TShellFileOp Copy(const QStringList& targets, TFileOpFlags flags) const {
        TShellFileOp op;
        op.Operation = foCopy;
        op.Sources = Sources;
        op.Targets = targets;
        op.Flags = flags;
        return op;
    }
    // The timer on the interface thread ticks on.
    void ExpectTicking() {
        const int from = Ticks;
        EXPECT_TRUE(PumpUntil([&] { return Ticks >= from + 5; }, 10000));
    }
    QStringList Copied() const { return QDir(Dst).entryList(QDir::Files | QDir::Hidden, QDir::Name); }

    std::shared_ptr<TGate> Gate = std::make_shared<TGate>();
    TSeen Seen;
    QTimer Ticker;
    int Ticks = 0;
    QString Src, Dst;
    QStringList Sources;
};

} // namespace

TEST_F(ShellFileOpWorkerTest, StartedWorkRunsOnAWorkerWhileTheWindowAnswers) {
    MakeMany(Many);
    Gate->AtItem = Many / 2;
    std::optional<TFileOpResult> result;
    QObject context;
    const std::uint64_t here = StatusCallCountHere();
    Copy({Dst}, fofNoConfirmation).Start(&context, [&](TFileOpResult r) { result = r; });
    EXPECT_FALSE(result) << "Start ran the work to its end";
    // The worker stops half way, the window's timer ticks on, and the
    // progress window shows how far it has come.
    EXPECT_TRUE(PumpUntil([&] { return Gate->Reached.load() && !Seen.Positions.empty(); }, 20000));
    ExpectTicking();
    EXPECT_FALSE(result);
    EXPECT_EQ(Seen.Opened, 1);
    Gate->Open.Set();
    EXPECT_TRUE(PumpUntil([&] { return result.has_value(); }, 60000));
    EXPECT_EQ(result.value_or(frFailed), frDone);
    EXPECT_EQ(Copied().size(), Many);
    EXPECT_EQ(ReadFile(Dst + "/p2999.jpg"), "2999");
    EXPECT_EQ(StatusCallCountHere() - here, 0u) << "the interface thread read the disk";
    EXPECT_TRUE(Gate->OffInterface.load());
    EXPECT_TRUE(Seen.OnInterface);
    EXPECT_TRUE(std::is_sorted(Seen.Positions.begin(), Seen.Positions.end()));
    EXPECT_GE(Seen.Positions.back(), 500);
    ASSERT_GE(Seen.Texts.size(), 2);
    EXPECT_EQ(Seen.Texts[0], "Copying...");
    EXPECT_TRUE(Seen.Texts[1].startsWith("Copying \"p")) << Seen.Texts[1].toStdString();
}

TEST_F(ShellFileOpWorkerTest, CancelInTheProgressWindowStopsAtTheNextStep) {
    MakeMany(Many);
    Gate->AtItem = 1000;
    std::optional<TFileOpResult> result;
    QObject context;
    Copy({Dst}, fofNoConfirmation).Start(&context, [&](TFileOpResult r) { result = r; });
    EXPECT_TRUE(PumpUntil([&] { return Gate->Reached.load() && Seen.Opened == 1; }, 20000));
    // The user presses Cancel; once the window has been asked, the worker
    // goes on and stops at its next step.
    Seen.Cancel = true;
    const int looks = Seen.Looks;
    EXPECT_TRUE(PumpUntil([&] { return Seen.Looks > looks; }, 20000));
    Gate->Open.Set();
    EXPECT_TRUE(PumpUntil([&] { return result.has_value(); }, 60000));
    EXPECT_EQ(result.value_or(frFailed), frAborted);
    const QStringList copied = Copied();
    EXPECT_EQ(copied.size(), 1000) << "copied past the cancel";
    for (const QString& name : copied)
        EXPECT_TRUE(name.startsWith("p")) << "a partial copy was left: " << name.toStdString();
    EXPECT_TRUE(Seen.Asked.isEmpty());
}

TEST_F(ShellFileOpWorkerTest, QuestionsOfTheWorkerAreAskedOnTheInterfaceThread) {
    MakeMany(2);
    for (int i = 0; i < 2; ++i)
        ASSERT_TRUE(WriteFile(Dst + QStringLiteral("/p%1.jpg").arg(i, 4, 10, QLatin1Char('0')), "there"));
    Seen.Answers = {faYes, faNo};
    std::optional<TFileOpResult> result;
    QObject context;
    Copy({Dst}, 0).Start(&context, [&](TFileOpResult r) { result = r; });
    EXPECT_TRUE(PumpUntil([&] { return result.has_value(); }, 60000));
    EXPECT_EQ(result.value_or(frFailed), frAborted); // the second was declined
    ASSERT_EQ(Seen.Asked.size(), 2);
    EXPECT_TRUE(Seen.Asked[0].contains("p0000.jpg"));
    EXPECT_TRUE(Seen.OnInterface);
    EXPECT_EQ(ReadFile(Dst + "/p0000.jpg"), "0");
    EXPECT_EQ(ReadFile(Dst + "/p0001.jpg"), "there");
}

// The window the operation ran for has gone: the work stops at its next
// step, asks nothing and hands nothing back.
TEST_F(ShellFileOpWorkerTest, AContextThatGoesStopsTheWork) {
    MakeMany(100);
    Gate->AtItem = 10;
    bool called = false;
    auto context = std::make_unique<QObject>();
    const int threads = LiveThreadCount();
    Copy({Dst}, fofNoConfirmation).Start(context.get(), [&](TFileOpResult) { called = true; });
    EXPECT_TRUE(PumpUntil([&] { return Gate->Reached.load(); }, 20000));
    context.reset();
    Gate->Open.Set();
    EXPECT_TRUE(PumpUntil([&] { return LiveThreadCount() < threads + 1; }, 60000));
    QCoreApplication::processEvents();
    EXPECT_FALSE(called);
    EXPECT_EQ(Copied().size(), 10);
    EXPECT_TRUE(Seen.Asked.isEmpty());
}

// A copy onto a share that stops answering: the window answers, and the copy
// completes once the share does.
TEST_F(ShellFileOpWorkerTest, OntoAHeldShareTheWindowAnswersUntilTheShareDoes) {
    MakeMany(3);
    const QString source = FreshDir("sfo-worker/share");
    TSlowShare share(source, QStringLiteral("sfo-worker-share"), 100);
    if (!share.Mounted()) GTEST_SKIP() << "FUSE not available: " << share.Error();
    std::optional<TFileOpResult> result;
    QObject context;
    // The share takes its commands in order: once it has counted, it holds.
    share.Counts();
    share.Hold();
    share.Counts();
    const std::uint64_t here = StatusCallCountHere();
    Copy({share.Path()}, fofNoConfirmation).Start(&context, [&](TFileOpResult r) { result = r; });
    EXPECT_TRUE(share.WaitForHeld(1));
    ExpectTicking();
    EXPECT_FALSE(result);
    EXPECT_EQ(StatusCallCountHere() - here, 0u);
    share.Release();
    EXPECT_TRUE(PumpUntil([&] { return result.has_value(); }, 60000));
    EXPECT_EQ(result.value_or(frFailed), frDone);
    EXPECT_EQ(QDir(source).entryList(QDir::Files, QDir::Name),
              QStringList({"p0000.jpg", "p0001.jpg", "p0002.jpg"}));
    EXPECT_EQ(ReadFile(source + "/p0001.jpg"), "1");
}

// A modal progress window lets messages through while it moves on; the work
// may end meanwhile, taking the window along, and nothing is left using it.
TEST_F(ShellFileOpWorkerTest, TheWorkMayEndWhileTheWindowLetsMessagesThrough) {
    MakeMany(Many);
    Gate->AtItem = Many / 2;
    std::optional<TFileOpResult> result;
    QObject context;
    bool ended = false;
    Seen.OnPosition = [&] {
        if (!Gate->Reached.load() || ended) return;
        ended = true;
        Gate->Open.Set();
        EXPECT_TRUE(PumpUntil([&] { return result.has_value(); }, 60000));
    };
    Copy({Dst}, fofNoConfirmation).Start(&context, [&](TFileOpResult r) { result = r; });
    EXPECT_TRUE(PumpUntil([&] { return result.has_value(); }, 60000));
    EXPECT_TRUE(ended) << "the window never moved on while the worker waited";
    EXPECT_EQ(result.value_or(frFailed), frDone);
    EXPECT_EQ(Copied().size(), Many);
    QCoreApplication::processEvents();
}
