#include "platform/ui/Application.h"
#include "platform/ProgramIcon.h"
#include "platform/ui/FileOpDialogs.h"
#include "platform/ui/TextFit.h"

#include "platform/JPEGImage.h"
#include "platform/Registry.h"
#include "platform/Thread.h"
#include "platform/ui/Prompt.h"

#include <QImageReader>
#include <QThread>

#include <cstdio>
#include <exception>

namespace lumi::platform {

TApplication::TApplication(int& argc, char** argv) : QApplication(argc, argv) {
    // Qt refuses pictures above 128 MB by default; the program's own bound is
    // a side of 16384 pixels at 32 bits each, so large genuine pictures show.
    constexpr qint64 side = MaxImageSide;
    QImageReader::setAllocationLimit(int((side * side * 4) >> 20));
    // The about box, the window frames and the desktop show this icon.
    setWindowIcon(ProgramIcon());
    // Forms placed for the design font grow with a larger one.
    InstallTextFit();
    // The file operations ask and show their progress in dialogs.
    InstallFileOpDialogs();
    InstallSaveFailurePrompt();
}

TApplication::~TApplication() {
    ShutdownThreads();
}

namespace {

// From the close of the last window to the end of the process at the latest.
constexpr int EndBoundMs = 1000;

} // namespace

int RunToEnd() {
    // A close that happens inside a wait for a worker (a folder being read)
    // never returns to this loop while the worker is stuck: the backstop
    // ends the process then.
    QObject::connect(qApp, &QGuiApplication::lastWindowClosed, qApp, [] { EndProcessAfter(EndBoundMs, 0); });
    const int code = QApplication::exec();
    // The windows are still there, so that no worker's last call reaches a
    // freed one.
    if (!ShutdownThreadsWithin(EndBoundMs / 2)) EndProcessNow(code);
    return code;
}

void InstallSaveFailurePrompt() {
    SetSaveFailureReport([](const QString& reason) {
        QCoreApplication* app = QCoreApplication::instance();
        if (!qobject_cast<QApplication*>(app)) {
            std::fprintf(stderr, "Pixorama: the settings could not be saved: %s.\n",
                         reason.toLocal8Bit().constData());
            return;
        }
        auto say = [reason] {
            Prompt::Show(QApplication::activeWindow(),
                         QStringLiteral("The settings could not be saved: %1.").arg(reason),
                         QGuiApplication::applicationDisplayName(), QMessageBox::Warning, QMessageBox::Ok);
        };
        // A worker that writes settings leaves the telling to the interface thread.
        if (QThread::currentThread() == app->thread())
            say();
        else
            QMetaObject::invokeMethod(app, say, Qt::QueuedConnection);
    });
}

bool TApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& e) {
        ShowException(e);
    }
    return false;
}

void ShowException(const std::exception& e) {
    Prompt::Show(QApplication::activeWindow(), QString::fromUtf8(e.what()),
                 QCoreApplication::applicationName(), QMessageBox::Critical);
}

} // namespace lumi::platform
