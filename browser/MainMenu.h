// The main window's command surface: the main menu and the file list's popup
// menu, the English captions and hints of every menu item and tool button,
// and the frame's own commands (exit, options, about, help).
#pragma once

#include "browser/MainFormUi.h"

#include <QString>

namespace lumi::browser {

class TMainForm;

// TranslateMainForm (MainFormUi.h) on window's own part, as the window does
// while it is created.
void TranslateMainForm(TMainForm& window);

// The folder the help page is looked up in: the program's own folder, or
// the one a test has set (empty restores the program's own).
QString ProgramFolder();
void SetProgramFolder(const QString& folder);
// The help page of the installation the program runs from.
QString HelpFilePath();

} // namespace lumi::browser
