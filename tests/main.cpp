// Shared entry point of every test executable: a real QApplication on the
// offscreen platform, a private HOME with its XDG folders, a pinned locale,
// and the prompt service in scripted mode so no test can hang on a dialog.
#include "TestSupport.h"

#include "platform/Registry.h"
#include "platform/ui/Application.h"
#include "platform/ui/Prompt.h"

#include <QDir>
#include <QFile>
#include <QLocale>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>

namespace {

class TPromptGuard : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo&) override {
        lumi::platform::Prompt::ClearScript();
        lumi::platform::Prompt::ClearHistory();
    }
    void OnTestEnd(const ::testing::TestInfo&) override {
        const int left = lumi::platform::Prompt::PendingAnswers();
        if (left > 0) ADD_FAILURE() << left << " scripted prompt answer(s) were never asked for";
        lumi::platform::Prompt::ClearScript();
    }
};

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("LC_ALL", "C.UTF-8");
    qputenv("LANG", "C.UTF-8");
    std::setlocale(LC_ALL, "C.UTF-8");

    QTemporaryDir home(QDir::tempPath() + QStringLiteral("/lumi-test-home-XXXXXX"));
    if (!home.isValid()) return 2;
    const QString h = home.path();
    lumi::tests::UseTestHome(h);

    lumi::platform::TApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Lumiscope"));
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));

    // Stores made unwritable on purpose are no message box to answer; the
    // cases about that message install it themselves.
    lumi::platform::SetSaveFailureReport({});
    lumi::platform::Prompt::SetScripted(true);
    lumi::platform::Prompt::SetUnscriptedHandler(
        [](const QString& what) { ADD_FAILURE() << what.toStdString(); });

    ::testing::InitGoogleTest(&argc, argv);
    ::testing::UnitTest::GetInstance()->listeners().Append(new TPromptGuard);
    const int result = RUN_ALL_TESTS();
    // Qt's removal of the home skips names that are not UTF-8.
    lumi::tests::RemoveRawTree(QFile::encodeName(h));
    return result;
}
