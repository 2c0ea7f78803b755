// Pixorama, the Lumiscope image browser: the program block.
#include "browser/MainForm.h"
#include "browser/Options.h"
#include "platform/Application.h"

int main(int argc, char** argv) {
    lumi::platform::TApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Lumiscope"));
    lumi::browser::CheckColorDepth();
    // Every window reads the settings while it is created.
    lumi::browser::LoadSettings();
    lumi::browser::TMainForm mainForm;
    mainForm.show();
    return app.exec();
}
