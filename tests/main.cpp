// Shared entry point of every test executable: a real QApplication on the
// offscreen platform, a private HOME with its XDG folders, a pinned locale,
// and the prompt service in scripted mode so no test can hang on a dialog.
#include "TestSupport.h"

#include "platform/Application.h"
#include "platform/Prompt.h"

#include <QDir>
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
    for (const char* sub : {"/.config", "/.local/share", "/.cache", "/Desktop", "/Documents", "/runtime"})
        QDir().mkpath(h + QLatin1String(sub));
    QFile::setPermissions(h + QStringLiteral("/runtime"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    qputenv("HOME", h.toUtf8());
    qputenv("XDG_CONFIG_HOME", (h + QStringLiteral("/.config")).toUtf8());
    qputenv("XDG_DATA_HOME", (h + QStringLiteral("/.local/share")).toUtf8());
    qputenv("XDG_CACHE_HOME", (h + QStringLiteral("/.cache")).toUtf8());
    qputenv("XDG_RUNTIME_DIR", (h + QStringLiteral("/runtime")).toUtf8());
    qputenv("XDG_DESKTOP_DIR", (h + QStringLiteral("/Desktop")).toUtf8());
    qputenv("XDG_DOCUMENTS_DIR", (h + QStringLiteral("/Documents")).toUtf8());

    lumi::platform::TApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Lumiscope"));
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    lumi::tests::SetTestHome(h);

    lumi::platform::Prompt::SetScripted(true);
    lumi::platform::Prompt::SetUnscriptedHandler(
        [](const QString& what) { ADD_FAILURE() << what.toStdString(); });

    ::testing::InitGoogleTest(&argc, argv);
    ::testing::UnitTest::GetInstance()->listeners().Append(new TPromptGuard);
    return RUN_ALL_TESTS();
}
