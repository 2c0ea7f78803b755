#include "platform/ui/Application.h"
#include "platform/ProgramIcon.h"
#include "platform/ui/FileOpDialogs.h"
#include "platform/ui/TextFit.h"

#include "platform/JPEGImage.h"
#include "platform/Thread.h"
#include "platform/ui/Prompt.h"

#include <QImageReader>
#include <exception>

namespace lumi::platform {

TApplication::TApplication(int& argc, char** argv) : QApplication(argc, argv) {
    // Qt refuses pictures above 128 MB by default; the program's own bound is
    // a side of 16384 pixels at 32 bits each, so large genuine pictures show.
    constexpr qint64 side = TJPEGImage::MaxPictureSide;
    QImageReader::setAllocationLimit(int((side * side * 4) >> 20));
    // The about box, the window frames and the desktop show this icon.
    setWindowIcon(ProgramIcon());
    // Forms placed for the design font grow with a larger one.
    InstallTextFit();
    // The file operations ask and show their progress in dialogs.
    InstallFileOpDialogs();
}

TApplication::~TApplication() {
    ShutdownThreads();
}

bool TApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& e) {
        Prompt::Show(activeWindow(), QString::fromUtf8(e.what()), applicationName(), QMessageBox::Critical);
    }
    return false;
}

} // namespace lumi::platform
