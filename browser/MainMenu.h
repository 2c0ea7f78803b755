// The main window's command surface: the main menu and the file list's popup
// menu, the English captions and hints of every menu item and tool button,
// and the frame's own commands (exit, options, about, help).
#pragma once

#include <QString>

namespace lumi::browser {

class TMainForm;

// Sets every caption and hint of the main window's menus, popup menus, tool
// buttons and the tree header in English. Without an argument it works on the
// global MainForm and does nothing while there is none; the window itself
// passes itself, so a second window (tests) gets its texts too.
void TranslateMainForm();
void TranslateMainForm(TMainForm& form);

// The folder the help page is looked up in: the program's own folder, or
// the one a test has set (empty restores the program's own).
QString ProgramFolder();
void SetProgramFolder(const QString& folder);
// The help page of the installation the program runs from.
QString HelpFilePath();

} // namespace lumi::browser
