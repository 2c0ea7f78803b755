// The main window's command surface: the main menu and the file list's popup
// menu, the English captions and hints of every menu item and tool button,
// and the frame's own commands (exit, options, about, help).
#pragma once

#include "browser/MainFormUi.h"

#include <QString>

namespace lumi::browser {

// TranslateMainForm (MainFormUi.h) on the global MainForm; nothing while
// there is none. The window itself passes its own part, so a second window
// (tests) gets its texts too.
void TranslateMainForm();

// The folder the help page is looked up in: the program's own folder, or
// the one a test has set (empty restores the program's own).
QString ProgramFolder();
void SetProgramFolder(const QString& folder);
// The help page of the installation the program runs from.
QString HelpFilePath();

} // namespace lumi::browser
