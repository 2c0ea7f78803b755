// Pixorama, the Lumiscope image browser: the program block.
#include "browser/About.h"
#include "browser/FileInfo.h"
#include "browser/ImgWin.h"
#include "browser/MainForm.h"
#include "browser/Options.h"
#include "browser/ReqFolderDlg.h"
#include "browser/ReqOverwrite.h"
#include "controls/DJPEGThread.h"
#include "controls/ImageFilePlayers.h"
#include "formats/GIFImage.h"
#include "platform/JPEGImage.h"
#include "platform/NativeNames.h"
#include "platform/Screen.h"
#include "platform/ui/Application.h"

int main(int argc, char** argv) {
    lumi::platform::TApplication app(argc, argv);
    // Qt has taken out its own options; the rest keep their bytes.
    lumi::browser::TMainForm::ProgramArguments() = lumi::platform::ProgramArguments(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Lumiscope"));
    lumi::browser::CheckColorDepth();
    // JPEG output is quantised to 236 colours on a palette screen.
    lumi::platform::TJPEGImage::SetDefaultPaletteDisplay(lumi::platform::ScreenBitsPerPixel() <= 8);
    // GIF frames are dithered onto the colour cube on such a screen.
    lumi::formats::SetPaletteDisplay(lumi::platform::ScreenBitsPerPixel() <= 8);
    // The image view control plays animated GIFs and AVIs.
    lumi::controls::InstallImageFilePlayers();
    // Every window reads the settings while it is created.
    lumi::browser::LoadSettings();
    // The thumbnail worker reads the thumbnail options when it starts.
    lumi::controls::SetThumbSettingsProvider([] {
        return lumi::controls::TThumbSettings{lumi::browser::Settings.ThumbOptions,
                                              lumi::browser::Settings.GrayscaleThumbs,
                                              lumi::browser::Settings.ThumbCount};
    });
    lumi::browser::TMainForm mainForm;
    // The primary viewer, hidden until a file is shown; the main window's
    // show and slide-show requests go to it from now on.
    lumi::browser::CreateViewForm(&mainForm);
    // The one properties dialog; it stays hidden until a file's properties are asked for.
    lumi::browser::TFileInfo fileInfo(&mainForm);
    lumi::browser::TReqFolderDlg reqFolderDlg(&mainForm);
    lumi::browser::TAboutBox aboutBox;
    lumi::browser::TReqOverwrite reqOverwrite(&mainForm);
    mainForm.show();
    return lumi::platform::RunToEnd();
}
