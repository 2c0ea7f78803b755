// The options dialog of the main window: it edits the settings globals
// (listed image kinds, start folder, favourites, thumbnails, viewer windows,
// slide show) and offers to start the uninstaller that setup installed
// beside the program. It exists only while it is shown.
#pragma once

#include "browser/ApplyOptions.h"

#include <QDialog>
#include <QString>
#include <QStringList>
#include <functional>

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QTabWidget;
class QWidget;

namespace lumi::browser {

// File name of the installed uninstaller in the program's folder.
extern const QString UninstallerName;

// Starts a program detached, with its arguments handed over as a list (no
// shell is involved). True when the program was started.
using TStartProgramHook = std::function<bool(const QString& program, const QStringList& args)>;
bool StartProgram(const QString& program, const QStringList& args);
// Tests replace the start; an empty hook restores the real one.
void SetStartProgramHook(TStartProgramHook hook);

class TOptionen : public QDialog {
    Q_OBJECT
public:
    explicit TOptionen(QWidget* parent = nullptr);
    ~TOptionen() override;

    // The main window the dialog works for (ShowOptions sets it).
    TOptionsTarget Target;

    // The form's controls, named as the settings refer to them.
    QTabWidget* Pages;
    QWidget* Dateien;
    QWidget* View;
    QWidget* Uninstall;
    QPushButton* OKBtn;
    QPushButton* CancelBtn;

    QGroupBox* GroupBox2;
    QCheckBox* JPEG;
    QCheckBox* GIF;
    QCheckBox* BMP;
    QCheckBox* ICO;
    QCheckBox* AVI;
    QCheckBox* TIFF;
    QGroupBox* GroupBox6;
    QCheckBox* SaveDir;
    QWidget* DirPanel;
    QRadioButton* LastDir;
    QRadioButton* FixedDir;
    QLineEdit* StartDir;
    QCheckBox* SaveFavorites;

    QGroupBox* Thumbnails;
    QLabel* Label1;
    QSpinBox* ThumbCount; // its text field is "Edit1"
    QLabel* Label7;
    QCheckBox* NoSizeSmall;
    QCheckBox* SpeedyThumbs;
    QCheckBox* GrayScale;
    QGroupBox* ViewWin;
    QCheckBox* ViewForms;
    QSpinBox* ViewFormCountUD; // its text field is "ViewFormCount"
    QCheckBox* Foregr;
    QGroupBox* GroupBox1;
    QLabel* Label3;
    QSpinBox* DelayUpDn; // its text field is "DelayEdit"
    QLabel* Label9;
    QCheckBox* RepeatShow;

    QGroupBox* GroupBox3;
    QLabel* Label4;
    QPushButton* Button1;

    // Puts the English captions over the form's German ones.
    void TranslateOptions();
    // Fills the controls from the settings; runs each time the dialog is shown.
    void FormShow();
    // Stores the controls into the settings (nothing reaches the registry here).
    void OKBtnClick();
    void SaveDirClick();
    void ViewFormCountChange();
    void StartDirEnter();
    // Asks, then closes the dialog and starts the uninstaller; a successful
    // start closes the main window as well.
    void Button1Click();

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void BuildForm();
};

// The dialog while it is shown, else null.
extern TOptionen* Optionen;

// The main window's options command: shows the dialog modally for target
// and, when it ends with OK, pushes the new settings into the running
// windows. True after OK.
bool ShowOptions(const TOptionsTarget& target = {});

} // namespace lumi::browser
