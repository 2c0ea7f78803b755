/*
 * Drives setup's wizard window: one stacked widget whose pages are the install steps, the removal
 * steps and the help compile page, with the start page chosen from the start mode. Each page's
 * buttons call member handlers, and Next and Back step the stack's index by one, so the pages must
 * be added in TSetupPage order. The install path runs Start, Licence, Directory, Groups, Install
 * and Finish: the folder is checked on Directory, and the Install click asks before replacing
 * files, then runs the steps from InstProcs and undoes the whole run on any failure. Removal runs
 * its three steps in turn and leaves the running copy for the last button.
 */
#include "setup/SetupForm.h"

#include "controls/DirTree.h"
#include "controls/FileUtils.h"
#include "platform/FileStream.h"
#include "platform/HelpArchive.h"
#include "platform/Launch.h"
#include "platform/Paths.h"
#include "platform/ProgramFiles.h"
#include "platform/ui/Prompt.h"
#include "setup/HelpFiles.h"
#include "setup/InstProcs.h"
#include "setup/SelFldr.h"
#include "setup/StartMode.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QStackedWidget>
#include <QStandardPaths>

namespace lumi::setup {

using controls::ConcatPath;
using platform::Prompt;

namespace {

// Every page's buttons share this row: y=158 and 25 high in the 191-high form, with the Back, Next
// and Cancel columns at these left edges.
constexpr int ButtonTop = 158;
constexpr int BackLeft = 146;
constexpr int NextLeft = 226;
constexpr int CancelLeft = 310;

const char* const LicenceText =
    "Lumiscope is free to use, copy and give away, as long as it is passed on unchanged and "
    "complete, with this agreement and the readme.\n\n"
    "Lumiscope is provided as it is, without any warranty. The authors are not liable for any damage "
    "or loss of data that comes from using it, or from being unable to use it.\n\n"
    "By installing Lumiscope you accept these terms.";

// The steps run on the UI thread, so events are handled here to let changed labels and the
// progress bar repaint between long steps.
void ProcessMessages() {
    QCoreApplication::processEvents();
}

} // namespace

// With the customize hint and only the title and minimize hints, the window shows no close or
// maximize button, so it is left through the pages' buttons or Escape.
TForm1::TForm1(const QString& ownFileName, const QStringList& params, QWidget* parent)
    : QWidget(parent,
              Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowMinimizeButtonHint) {
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("Form1"));
    setFixedSize(396, 191);

    Pages = new QStackedWidget(this);
    Pages->setObjectName(QStringLiteral("Pages"));
    Pages->setGeometry(0, 0, 396, 191);

    // Start
    QWidget* p = AddPage(spStart);
    QLabel* title = AddLabel(p, QStringLiteral("Lumiscope 1.5 Setup"), 16, 8, 364, 30);
    QFont big = title->font();
    big.setPointSize(16);
    big.setBold(true);
    big.setItalic(true);
    title->setFont(big);
    AddLabel(p, QStringLiteral("This program will install the Lumiscope on your system"), 16, 48);
    const QString program = QStringLiteral("\"") + platform::ProgramFileName + QStringLiteral("\"");
    // Hidden at first; FormCreate shows it in install mode when the program file is not a regular
    // file beside setup.
    Warning = AddLabel(p,
                       QStringLiteral("Warning: The file ") + program +
                           QStringLiteral(" was not found. Installation will fail if \"") +
                           platform::SetupFileName + QStringLiteral("\" and ") + program +
                           QStringLiteral(" are not located in the same directory."),
                       16, 70, 364, 52);
    Warning->setObjectName(QStringLiteral("Warning"));
    QFont bold = Warning->font();
    bold.setBold(true);
    Warning->setFont(bold);
    Warning->setWordWrap(true);
    Warning->hide();
    AddLabel(p, QStringLiteral("Click Next to continue."), 16, 128);
    AddButton(spStart, QStringLiteral("Next >"), NextLeft, &TForm1::NextPage, true);
    AddButton(spStart, QStringLiteral("Cancel"), CancelLeft, &TForm1::Button4Click, false, true);

    // Licence
    p = AddPage(spLicence);
    AddTitle(p, QStringLiteral("Licence Agreement"));
    Memo1 = new QPlainTextEdit(p);
    Memo1->setObjectName(QStringLiteral("Memo1"));
    Memo1->setGeometry(16, 30, 364, 96);
    Memo1->setReadOnly(true);
    // The licence text is plain ASCII, so reading it as Latin-1 gives the same characters.
    Memo1->setPlainText(QString::fromLatin1(LicenceText));
    AddLabel(p, QStringLiteral("If you accept these terms, please click Next."), 16, 132);
    AddButton(spLicence, QStringLiteral("< &Back"), BackLeft, &TForm1::BackBtnClick);
    // This Next also fills in the default install folder; see Button10Click.
    AddButton(spLicence, QStringLiteral("&Next >"), NextLeft, &TForm1::Button10Click, true);
    AddButton(spLicence, QStringLiteral("Cancel"), CancelLeft, &TForm1::Button4Click);

    // Directory
    p = AddPage(spDirectory);
    AddTitle(p, QStringLiteral("Choose Directory"));
    AddLabel(p, QStringLiteral("The Lumiscope will be installed in the following directory."), 16, 40);
    auto* group = new QGroupBox(QStringLiteral("Install Directory"), p);
    group->setGeometry(16, 68, 364, 60);
    DirName = new QLineEdit(group);
    DirName->setObjectName(QStringLiteral("DirName"));
    DirName->setGeometry(10, 24, 306, 24);
    auto* browse = new QPushButton(QStringLiteral("..."), group);
    browse->setGeometry(322, 23, 32, 26);
    // The browse button opens the folder chooser seeded from the typed text; see Button9Click.
    connect(browse, &QPushButton::clicked, this, [this] { Button9Click(); });
    AddButton(spDirectory, QStringLiteral("< Back"), BackLeft, &TForm1::BackBtnClick);
    AddButton(spDirectory, QStringLiteral("Next >"), NextLeft, &TForm1::Button12Click, true);
    AddButton(spDirectory, QStringLiteral("Cancel"), CancelLeft, &TForm1::Button4Click, false, true);

    // Groups
    p = AddPage(spGroups);
    AddTitle(p, QStringLiteral("Shortcuts/Program Groups"));
    auto check = [p](const QString& name, const QString& text, int y, bool checked) {
        auto* box = new QCheckBox(text, p);
        box->setObjectName(name);
        box->setGeometry(32, y, 300, 22);
        box->setChecked(checked);
        return box;
    };
    // By default a program group and a desktop link are made, and no Start-menu item.
    MkGroup = check(QStringLiteral("MkGroup"), QStringLiteral("Create Program Group"), 44, true);
    MkMenuItem = check(QStringLiteral("MkMenuItem"), QStringLiteral("Create Start Menu Item"), 72, false);
    MkLink = check(QStringLiteral("MkLink"), QStringLiteral("Create Link on Desktop"), 100, true);
    AddButton(spGroups, QStringLiteral("< Back"), BackLeft, &TForm1::BackBtnClick);
    AddButton(spGroups, QStringLiteral("Next >"), NextLeft, &TForm1::NextPage, true);
    AddButton(spGroups, QStringLiteral("Cancel"), CancelLeft, &TForm1::Button4Click, false, true);

    // Install
    p = AddPage(spInstall);
    AddTitle(p, QStringLiteral("Copy Files"));
    // Status rewrites this label during the install run, and it ends with the outcome.
    InstAction = AddLabel(p, QStringLiteral("Click Install to start the installation."), 16, 50);
    InstAction->setObjectName(QStringLiteral("InstAction"));
    ProgressBar = new QProgressBar(p);
    ProgressBar->setObjectName(QStringLiteral("ProgressBar"));
    ProgressBar->setGeometry(16, 82, 364, 20);
    ProgressBar->setRange(0, 100);
    ProgressBar->setValue(0);
    ProgressBar->hide();
    BackBtn4 = AddButton(spInstall, QStringLiteral("< Back"), BackLeft, &TForm1::BackBtnClick);
    // After a successful run DoInstall is relabelled "Next >" and DoInstallTag makes its next
    // click move to Finish.
    DoInstall = AddButton(spInstall, QStringLiteral("Install"), NextLeft, &TForm1::DoInstallClick, true);
    CancelBtn4 = AddButton(spInstall, QStringLiteral("Cancel"), CancelLeft, &TForm1::Button4Click);
    BackBtn4->setObjectName(QStringLiteral("BackBtn4"));
    DoInstall->setObjectName(QStringLiteral("DoInstall"));
    CancelBtn4->setObjectName(QStringLiteral("CancelBtn4"));

    // Finish
    p = AddPage(spFinish);
    AddTitle(p, QStringLiteral("Setup completed"));
    Launch = new QCheckBox(QStringLiteral("Launch program"), p);
    Launch->setObjectName(QStringLiteral("Launch"));
    Launch->setGeometry(32, 60, 300, 22);
    // Finish is the page's only button; there is no Back, so a finished install cannot be rerun
    // from this window.
    AddButton(spFinish, QStringLiteral("Finish"), CancelLeft, &TForm1::Button14Click, true);

    // Deinst1
    p = AddPage(spDeinst1);
    AddLabel(p, QStringLiteral("This program will remove the Lumiscope from your system."), 16, 24);
    AddLabel(p, QStringLiteral("If the Lumiscope is running, please close it."), 16, 56);
    AddButton(spDeinst1, QStringLiteral("Next >"), BackLeft, &TForm1::Button3Click, true);
    // The wider button runs from Next's column to Cancel's right edge: 310 + 75 - 226 = 159
    // pixels.
    AddButton(spDeinst1, QStringLiteral("Cancel de-installation"), NextLeft, &TForm1::Button4Click, false,
              true, CancelLeft + 75 - NextLeft);

    // Deinst2
    p = AddPage(spDeinst2);
    RegRem = AddLabel(p, QStringLiteral("Removing registry entries"), 16, 16);
    LinkRem = AddLabel(p, QStringLiteral("Removing shortcuts"), 16, 38);
    ProgRem = AddLabel(p, QStringLiteral("Removing program files"), 16, 60);
    LastStep = AddLabel(p, QStringLiteral("At last this de-installation program will be deleted."), 16, 96);
    DosBox = AddLabel(p, QStringLiteral("This step will be done in a DOS box."), 16, 118);
    // Hidden until each removal step starts, so the page shows the progress line by line.
    for (QLabel* l : {RegRem, LinkRem, ProgRem, LastStep, DosBox})
        l->hide();
    RegRem->setObjectName(QStringLiteral("RegRem"));
    LinkRem->setObjectName(QStringLiteral("LinkRem"));
    ProgRem->setObjectName(QStringLiteral("ProgRem"));
    AddButton(spDeinst2, QStringLiteral("OK"), NextLeft, &TForm1::Button5Click, true);
    AddButton(spDeinst2, QStringLiteral("Cancel"), CancelLeft, &TForm1::Button4Click, false, true);

    // Compile
    p = AddPage(spCompile);
    AddLabel(p, QStringLiteral("Compile HELP.DAT"), 16, 16);
    JD = new QLineEdit(p);
    JD->setObjectName(QStringLiteral("JD"));
    JD->setGeometry(16, 44, 364, 24);
    // The compile page starts from the folder setup was started in.
    JD->setText(QDir::currentPath());
    AddButton(spCompile, QStringLiteral("Compile"), NextLeft, &TForm1::Button20Click);
    AddButton(spCompile, QStringLiteral("Exit"), CancelLeft, &TForm1::Button4Click);

    // The chooser is owned by this form, made once and reused on each browse click, so it keeps
    // its tree between uses.
    FSelFolder = new TSelFolder(this);
    // Runs last because it sets the current page and the Warning label, which must exist by then.
    FormCreate(ownFileName, params);
}

TForm1::~TForm1() = default;

// The page is made without a parent; addWidget hands it to the stack. FPages keeps it by enum
// value for AddButton and Button.
QWidget* TForm1::AddPage(TSetupPage page) {
    auto* w = new QWidget;
    static const char* const names[] = {"Start",  "Licence", "Directory", "Groups", "Install",
                                        "Finish", "Deinst1", "Deinst2",   "Compile"};
    w->setObjectName(QLatin1String(names[page]));
    Pages->addWidget(w);
    FPages[std::size_t(page)] = w;
    return w;
}

QLabel* TForm1::AddLabel(QWidget* page, const QString& text, int x, int y, int w, int h) {
    auto* label = new QLabel(text, page);
    label->setGeometry(x, y, w, h);
    return label;
}

QLabel* TForm1::AddTitle(QWidget* page, const QString& text) {
    QLabel* label = AddLabel(page, text, 16, 6, 364, 22);
    QFont f = label->font();
    f.setBold(true);
    label->setFont(f);
    return label;
}

// Auto-default is turned off so focus moving between buttons does not change the default. FDefault
// and FCancel record the page's default and cancel buttons for the key handling.
QPushButton* TForm1::AddButton(TSetupPage page, const QString& text, int x, void (TForm1::*handler)(),
                               bool isDefault, bool isCancel, int width) {
    auto* button = new QPushButton(text, FPages[std::size_t(page)]);
    button->setGeometry(x, ButtonTop, width, 25);
    button->setAutoDefault(false);
    button->setDefault(isDefault);
    connect(button, &QPushButton::clicked, this, [this, handler] { (this->*handler)(); });
    if (isDefault) FDefault[std::size_t(page)] = button;
    if (isCancel) FCancel[std::size_t(page)] = button;
    return button;
}

// Returns the page's first button whose text matches caption exactly, "&" included (for example "<
// &Back"), and nullptr when there is none.
QPushButton* TForm1::Button(int page, const QString& caption) const {
    for (QPushButton* b : FPages[std::size_t(page)]->findChildren<QPushButton*>())
        if (b->text() == caption) return b;
    return nullptr;
}

void TForm1::FormCreate(const QString& ownFileName, const QStringList& params) {
    switch (DecideStartMode(ownFileName, params)) {
    case smCompile:
        Pages->setCurrentIndex(spCompile);
        break;
    case smRestart: // main has restarted already; a form is only made for the other modes
    case smRemove:
        Pages->setCurrentIndex(spDeinst1);
        // In removal mode the install folder comes from the start parameters rather than from the
        // wizard.
        InstallDir = RemovalInstallDir(params);
        setWindowTitle(QStringLiteral("Lumiscope - Uninstaller"));
        break;
    case smInstall:
        setWindowTitle(QStringLiteral("Lumiscope Setup"));
        Pages->setCurrentIndex(spStart);
        // Checks for a regular file, so a folder or nothing at the program's name shows the
        // warning as well.
        Warning->setVisible(!platform::IsRegularFile(ConcatPath(SetupFolder(), platform::ProgramFileName)));
        break;
    }
}

// Centres the window on its screen's available area once, on the first show only, so a later show
// keeps where the user moved it.
void TForm1::showEvent(QShowEvent* event) {
    if (!FCentred) {
        FCentred = true;
        if (const QScreen* s = screen()) move(s->availableGeometry().center() - rect().center());
    }
    QWidget::showEvent(event);
}

// Return and Enter click the current page's default button and Escape clicks its cancel button,
// but only when that button is enabled and visible; for example, while installing DoInstall is
// disabled, so Enter falls through to the base handler.
void TForm1::keyPressEvent(QKeyEvent* event) {
    const int page = Pages->currentIndex();
    QPushButton* button = nullptr;
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)
        button = DefaultButton(page);
    else if (event->key() == Qt::Key_Escape)
        button = CancelButton(page);
    if (button && button->isEnabled() && button->isVisible()) {
        button->click();
        return;
    }
    QWidget::keyPressEvent(event);
}

// Moves by stack index; this works because each wizard page directly follows the one before it in
// TSetupPage order (for example Deinst2 after Deinst1).
void TForm1::NextPage() {
    Pages->setCurrentIndex(Pages->currentIndex() + 1);
}

void TForm1::BackBtnClick() {
    Pages->setCurrentIndex(Pages->currentIndex() - 1);
}

// Cancel, Exit and the Start page's Cancel all end the program by closing the window.
void TForm1::Button4Click() {
    close();
}

void TForm1::Button10Click() {
    NextPage();
    // On every pass, so going back to the licence restores the default folder.
    InstallDir = ConcatPath(ProgramFilesFolder, platform::ProgramGroupName);
    DirName->setText(InstallDir);
}

void TForm1::Button12Click() {
    const QString typed = DirName->text().trimmed();
    // A relative folder would be taken from wherever setup was started, and
    // the shortcuts could not name the program.
    if (typed.isEmpty() || !QDir::isAbsolutePath(typed)) {
        Prompt::Show(this,
                     QStringLiteral("Please enter the install folder as a full path starting with \"/\"."),
                     windowTitle(), QMessageBox::Warning);
        DirName->setFocus();
        return;
    }
    const QString folder = platform::NormalizePath(typed);
    // Checked here, before anything is made: the menu entries name the
    // program by this path, and a desktop entry holds only UTF-8 text.
    if (const QString problem = InstallDirProblem(folder); !problem.isEmpty()) {
        Prompt::Show(this, problem, windowTitle(), QMessageBox::Warning);
        DirName->setFocus();
        return;
    }
    // InstallDir changes only after both checks pass, so a rejected entry leaves the earlier
    // folder in place.
    InstallDir = folder;
    NextPage();
}

// An existing folder opens in the tree with no new name; otherwise its last part becomes the new
// subfolder name under its parent. For example, a missing "/opt/lumi" opens the tree at "/opt"
// with "lumi" typed.
void TForm1::Button9Click() {
    const QString s = platform::NormalizePath(DirName->text());
    if (controls::DirectoryExists(s)) {
        FSelFolder->NameEdit->setText(QString());
        FSelFolder->DirTree->SetDirectory(s);
    } else {
        FSelFolder->NameEdit->setText(platform::LastPathPart(s));
        FSelFolder->DirTree->SetDirectory(platform::ParentPath(s));
    }
    FSelFolder->DirTreeDirChange();
    // Cancel leaves the typed folder as it was.
    if (Prompt::Exec(FSelFolder) != platform::mrOk) return;
    // With a new name the chooser's joined path is taken; otherwise the tree's folder itself.
    if (!FSelFolder->NameEdit->text().isEmpty())
        DirName->setText(FSelFolder->DirName->text());
    else
        DirName->setText(FSelFolder->DirTree->GetDirectory());
}

// Processes events right away so the new text shows before the next step starts.
void TForm1::Status(const QString& text) {
    InstAction->setText(text);
    ProcessMessages();
}

void TForm1::Progress(int value) {
    ProgressBar->setValue(value);
    ProcessMessages();
}

namespace {

// Only a program that opens folders is asked to show one; without it the
// request would fail out of the user's sight.
bool CanOpenFolders() {
    return !QStandardPaths::findExecutable(QStringLiteral("xdg-open")).isEmpty();
}

} // namespace

// Runs the install steps in order and stops at the first failure, with InstallError saying why;
// the bar moves to 10, 60 and 80 percent on the way. Icons are written only when at least one kind
// of shortcut is wanted.
bool TForm1::RunInstallSteps() {
    Status(QStringLiteral("Creating Directories..."));
    if (!CreateInstallDirs()) return false;
    Status(QStringLiteral("Copying Uninstaller..."));
    if (!CopyUninstaller()) return false;
    Progress(10);
    Status(QStringLiteral("Copying Program Files..."));
    if (!CopyProgram()) return false;
    Progress(60);
    Status(QStringLiteral("Copying Help Files..."));
    // Short-circuits, so the readme is not copied when the help could not be installed.
    if (!ExtractHelpFiles() || !CopyReadme()) return false;
    Status(QStringLiteral("Creating Shortcuts..."));
    Progress(80);
    const bool anyLink = MkGroup->isChecked() || MkMenuItem->isChecked() || MkLink->isChecked();
    if (anyLink && !InstallIcons()) return false;
    // With a Start-menu item also wanted, the group leaves out its own browser entry and takes the
    // Start-menu entry into the submenu instead.
    if (MkGroup->isChecked() && !CreateProgramGroup(!MkMenuItem->isChecked())) return false;
    if (MkMenuItem->isChecked() && !CreateStartMenuLink()) return false;
    // Without a desktop folder the link is skipped rather than failing the run; DoInstallClick
    // reports it afterwards.
    if (MkLink->isChecked() && !DesktopFolder.isEmpty() && !CreateDesktopLink()) return false;
    // Last, so that it names everything this run wrote.
    return WriteInstallRecord();
}

// Returns true without asking when nothing would be replaced. No is the default button, so Enter
// declines.
bool TForm1::MayReplaceFiles() {
    const QStringList found = FilesToReplace();
    if (found.isEmpty()) return true;
    const QString text =
        QStringLiteral("The folder \"%1\" already holds files that Setup would replace:\n\n%2\n\n"
                       "Replace them?")
            .arg(InstallDir, found.join(QLatin1Char('\n')));
    return Prompt::Show(this, text, windowTitle(), QMessageBox::Warning, QMessageBox::Yes | QMessageBox::No,
                        QMessageBox::No) == QMessageBox::Yes;
}

// The same button installs on the first click and, once DoInstallTag is 1 after success, moves on
// to Finish.
void TForm1::DoInstallClick() {
    if (DoInstallTag == 1) {
        NextPage();
        return;
    }
    // Asked before anything is made or copied: No leaves the disk as it was.
    if (!MayReplaceFiles()) {
        Status(QStringLiteral("Setup stopped. Nothing was installed."));
        return;
    }
    // Disabled for the whole run, so it cannot be started twice or left halfway; keyPressEvent
    // also skips disabled buttons.
    for (QPushButton* b : {DoInstall, BackBtn4, CancelBtn4})
        b->setEnabled(false);
    ProgressBar->show();
    BeginInstall();
    if (!RunInstallSteps()) {
        // Nothing of a failed run stays: no program without its shortcuts,
        // no shortcut to a file that is not there.
        const QString reason = InstallError;
        // The buttons are re-enabled afterwards, so the user can fix the cause and try again.
        UndoInstall();
        Progress(0);
        Status(QStringLiteral("Setup failed. Nothing was installed."));
        Prompt::Show(this, QStringLiteral("Setup failed: ") + reason, windowTitle(), QMessageBox::Critical);
        for (QPushButton* b : {DoInstall, BackBtn4, CancelBtn4})
            b->setEnabled(true);
        return;
    }
    // Missing optional parts do not fail the run; they are gathered here and shown together once
    // it succeeds.
    QStringList notes;
    if (!HelpInstalled)
        notes << QStringLiteral("The help was not installed: \"%1\" was not found beside setup.")
                     .arg(platform::HelpArchiveFileName);
    if (!ReadmeInstalled)
        notes << QStringLiteral("The readme was not installed: \"%1\" was not found beside setup.")
                     .arg(platform::ReadmeFileName);
    if (MkLink->isChecked() && DesktopFolder.isEmpty())
        notes << QStringLiteral("There is no desktop folder, so no link was put on the desktop.");
    // The new group folder is opened for the user only when xdg-open is found on the PATH.
    if (MkGroup->isChecked() && CanOpenFolders()) platform::OpenDocument(ProgramGroupFolder());
    Status(QStringLiteral("Click Next to continue."));
    DoInstall->setText(QStringLiteral("Next >"));
    // Back and Cancel stay disabled, so after a success the only way on is Next to Finish.
    DoInstallTag = 1;
    DoInstall->setEnabled(true);
    Progress(100);
    if (!notes.isEmpty())
        Prompt::Show(this, notes.join(QLatin1Char('\n')), windowTitle(), QMessageBox::Information);
}

void TForm1::Button14Click() {
    // Only the installed program itself, never a name looked up on the PATH.
    if (Launch->isChecked() && QDir::isAbsolutePath(InstallDir))
        platform::StartProgram(ConcatPath(InstallDir, platform::ProgramFileName));
    close();
}

// The step's label is shown and painted before the step runs, and " - OK" is appended once it
// returns; the steps return nothing, so there is no failure to report here.
void TForm1::RunRemovalStep(QLabel* label, void (*step)()) {
    label->show();
    ProcessMessages();
    step();
    label->setText(label->text() + QStringLiteral(" - OK"));
}

// Any answer but Yes closes without removing anything; Yes is the default button.
void TForm1::Button3Click() {
    const auto answer =
        Prompt::Show(this, QStringLiteral("Remove the Lumiscope ?"), QStringLiteral("Warning"),
                     QMessageBox::NoIcon, QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes);
    if (answer != QMessageBox::Yes) {
        close();
        return;
    }
    // Moves to the Deinst2 page, and processes events so it appears before the removal starts.
    NextPage();
    ProcessMessages();
    RunRemovalStep(RegRem, &RemoveRegistryEntries);
    RunRemovalStep(LinkRem, &RemoveShortcuts);
    RunRemovalStep(ProgRem, &RemoveProgramFiles);
    LastStep->show();
    DosBox->show();
}

// Hands the running uninstaller's path to DeleteRunningCopy before the window closes.
void TForm1::Button5Click() {
    DeleteRunningCopy(SetupPath);
    close();
}

void TForm1::Button20Click() {
    // The compile step reads its source folder from InstallDir, so the typed folder is stored
    // there first.
    InstallDir = JD->text();
    try {
        CompileHelpDat();
    } catch (const platform::EInOutError& e) {
        // The window stays open with the run time's message.
        Prompt::Show(this, QString::fromUtf8(e.what()), QApplication::applicationName(),
                     QMessageBox::Critical);
        return;
    }
    close();
}

} // namespace lumi::setup
