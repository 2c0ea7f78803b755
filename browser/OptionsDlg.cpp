// The options dialog: three pages of controls over the settings globals. The
// controls are filled from the settings each time the dialog is shown and
// written back only on OK; the registry itself is written when the main
// window closes.
#include "browser/OptionsDlg.h"

#include "platform/Launch.h"
#include "platform/NativeNames.h"

#include "browser/ApplyOptions.h"
#include "browser/NameUtils.h"
#include "browser/Options.h"
#include "controls/FileUtils.h"
#include "platform/ui/Prompt.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFocusEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QShowEvent>
#include <QSpinBox>
#include <QTabWidget>
#include <QVBoxLayout>
#include <array>
#include <utility>

namespace lumi::browser {

// Several controls carry the names of the settings they edit; inside the
// dialog's methods the settings are reached through this name.

using formats::TImageFormat;
using platform::Prompt;

const QString UninstallerName = QStringLiteral("Uninst");
TOptionen* Optionen = nullptr;

namespace {

constexpr int ClientWidth = 426;
constexpr int ClientHeight = 411;

QSpinBox* NewUpDown(QWidget* parent, const char* name, const char* editName, int min, int max, int step,
                    int value) {
    auto* box = new QSpinBox(parent);
    box->setObjectName(QLatin1String(name));
    box->setRange(min, max);
    box->setSingleStep(step);
    box->setValue(value);
    box->setGroupSeparatorShown(false);
    // The text field of the pair keeps the edit's own name.
    if (auto* edit = box->findChild<QLineEdit*>()) edit->setObjectName(QLatin1String(editName));
    return box;
}

template <typename T> T* Named(T* widget, const char* name) {
    widget->setObjectName(QLatin1String(name));
    return widget;
}

// The pages hold up to eight rows in a fixed client area, so groups and
// pages are laid out tighter than the style's defaults.
template <typename L> L* Tight(L* layout, int margin = 8, int spacing = 2) {
    layout->setContentsMargins(margin, margin / 2, margin, margin / 2);
    layout->setSpacing(spacing);
    return layout;
}

} // namespace

// Programs start through the one launch seam that setup uses too.
bool StartProgram(const QString& program, const QStringList& args) {
    return platform::StartProgram(program, args);
}

void SetStartProgramHook(TStartProgramHook hook) {
    if (!hook) {
        platform::SetLaunchHook({});
        return;
    }
    platform::SetLaunchHook([hook = std::move(hook)](const platform::TLaunchRequest& request) {
        return request.Kind == platform::lkStartProgram && hook(request.Path, request.Args);
    });
}

TOptionen::TOptionen(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("Optionen"));
    // A fixed dialog border: a title with a close box, no resizing.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    QFont f = font();
    // The form's font where it exists; the desktop's own family stands in for it.
    f.setFamilies({QStringLiteral("MS Sans Serif"), f.family()});
    f.setPixelSize(12);
    setFont(f);
    BuildForm();
    setFixedSize(ClientWidth, ClientHeight);
    TranslateOptions();
}

TOptionen::~TOptionen() {
    if (Optionen == this) Optionen = nullptr;
}

void TOptionen::BuildForm() {
    auto* root = new QVBoxLayout(this);
    Pages = Named(new QTabWidget(this), "Pages");
    root->addWidget(Pages);

    // Files page.
    Dateien = Named(new QWidget, "Dateien");
    auto* files = Tight(new QVBoxLayout(Dateien), 8, 6);
    GroupBox2 = Named(new QGroupBox(Dateien), "GroupBox2");
    auto* kinds = Tight(new QGridLayout(GroupBox2));
    JPEG = Named(new QCheckBox(QStringLiteral("&JPEG Format Image Files"), GroupBox2), "JPEG");
    GIF = Named(new QCheckBox(QStringLiteral("Compuserve &GIF"), GroupBox2), "GIF");
    BMP = Named(new QCheckBox(QStringLiteral("Windows &Bitmaps (BMP)"), GroupBox2), "BMP");
    ICO = Named(new QCheckBox(QStringLiteral("Windows &Icons (ICO)"), GroupBox2), "ICO");
    AVI = Named(new QCheckBox(QStringLiteral("&AVI"), GroupBox2), "AVI");
    TIFF = Named(new QCheckBox(QStringLiteral("&Tagged Image Files (TIF)"), GroupBox2), "TIFF");
    kinds->addWidget(JPEG, 0, 0);
    kinds->addWidget(GIF, 1, 0);
    kinds->addWidget(BMP, 2, 0);
    kinds->addWidget(ICO, 0, 1);
    kinds->addWidget(AVI, 1, 1);
    kinds->addWidget(TIFF, 2, 1);
    files->addWidget(GroupBox2);

    GroupBox6 = Named(new QGroupBox(QStringLiteral("Verzeichnisse"), Dateien), "GroupBox6");
    auto* dirs = Tight(new QVBoxLayout(GroupBox6));
    SaveDir = Named(new QCheckBox(GroupBox6), "SaveDir");
    dirs->addWidget(SaveDir);
    DirPanel = Named(new QWidget(GroupBox6), "DirPanel");
    auto* panel = Tight(new QGridLayout(DirPanel), 0);
    // The radio buttons sit indented under the box that enables them.
    panel->setContentsMargins(18, 0, 0, 0);
    LastDir = Named(new QRadioButton(DirPanel), "LastDir");
    FixedDir = Named(new QRadioButton(DirPanel), "FixedDir");
    StartDir = Named(new QLineEdit(DirPanel), "StartDir");
    panel->addWidget(LastDir, 0, 0, 1, 2);
    panel->addWidget(FixedDir, 1, 0);
    panel->addWidget(StartDir, 2, 0, 1, 2);
    dirs->addWidget(DirPanel);
    SaveFavorites = Named(new QCheckBox(GroupBox6), "SaveFavorites");
    dirs->addWidget(SaveFavorites);
    files->addWidget(GroupBox6);
    files->addStretch();
    Pages->addTab(Dateien, QString());

    // View page.
    View = Named(new QWidget, "View");
    auto* view = Tight(new QVBoxLayout(View), 8, 6);
    Thumbnails = Named(new QGroupBox(View), "Thumbnails");
    auto* thumbs = Tight(new QVBoxLayout(Thumbnails));
    auto* countRow = new QHBoxLayout;
    Label1 = Named(new QLabel(Thumbnails), "Label1");
    ThumbCount = NewUpDown(Thumbnails, "ThumbCount", "Edit1", ThumbCountMin, ThumbCountMax, 5, 75);
    Label7 = Named(new QLabel(Thumbnails), "Label7");
    countRow->addWidget(Label1);
    countRow->addWidget(ThumbCount);
    countRow->addWidget(Label7);
    countRow->addStretch();
    thumbs->addLayout(countRow);
    NoSizeSmall = Named(new QCheckBox(Thumbnails), "NoSizeSmall");
    SpeedyThumbs = Named(new QCheckBox(Thumbnails), "SpeedyThumbs");
    GrayScale = Named(new QCheckBox(Thumbnails), "GrayScale");
    thumbs->addWidget(NoSizeSmall);
    thumbs->addWidget(SpeedyThumbs);
    thumbs->addWidget(GrayScale);
    view->addWidget(Thumbnails);

    ViewWin = Named(new QGroupBox(View), "ViewWin");
    auto* win = Tight(new QVBoxLayout(ViewWin));
    auto* formsRow = new QHBoxLayout;
    ViewForms = Named(new QCheckBox(ViewWin), "ViewForms");
    ViewFormCountUD = NewUpDown(ViewWin, "ViewFormCountUD", "ViewFormCount", 2, 255, 1, 3);
    formsRow->addWidget(ViewForms);
    formsRow->addWidget(ViewFormCountUD);
    formsRow->addStretch();
    win->addLayout(formsRow);
    Foregr = Named(new QCheckBox(ViewWin), "Foregr");
    win->addWidget(Foregr);
    view->addWidget(ViewWin);

    GroupBox1 = Named(new QGroupBox(QStringLiteral("Slideshow"), View), "GroupBox1");
    auto* show = Tight(new QVBoxLayout(GroupBox1));
    auto* delayRow = new QHBoxLayout;
    Label3 = Named(new QLabel(GroupBox1), "Label3");
    DelayUpDn = NewUpDown(GroupBox1, "DelayUpDn", "DelayEdit", DelayTimeMin, DelayTimeMax, 2, 5);
    Label9 = Named(new QLabel(QStringLiteral("sec."), GroupBox1), "Label9");
    delayRow->addWidget(Label3);
    delayRow->addWidget(DelayUpDn);
    delayRow->addWidget(Label9);
    delayRow->addStretch();
    show->addLayout(delayRow);
    RepeatShow = Named(new QCheckBox(GroupBox1), "RepeatShow");
    show->addWidget(RepeatShow);
    view->addWidget(GroupBox1);
    view->addStretch();
    Pages->addTab(View, QString());

    // Uninstall page.
    Uninstall = Named(new QWidget, "Uninstall");
    auto* uninstall = Tight(new QVBoxLayout(Uninstall), 8, 6);
    GroupBox3 = Named(new QGroupBox(QStringLiteral("Uninstall the Lumiscope"), Uninstall), "GroupBox3");
    auto* removal = Tight(new QVBoxLayout(GroupBox3), 8, 8);
    Label4 =
        Named(new QLabel(QStringLiteral("By clicking \"Uninstall\" the Lumiscope will be removed from your "
                                        "system. The automatic uninstaller will delete installed files, "
                                        "registry entries and shortcuts."),
                         GroupBox3),
              "Label4");
    Label4->setWordWrap(true);
    removal->addWidget(Label4);
    Button1 = Named(new QPushButton(QStringLiteral("&Uninstall..."), GroupBox3), "Button1");
    Button1->setAutoDefault(false);
    removal->addWidget(Button1, 0, Qt::AlignLeft);
    uninstall->addWidget(GroupBox3);
    uninstall->addStretch();
    Pages->addTab(Uninstall, QStringLiteral("De-installation"));

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    OKBtn = Named(new QPushButton(QStringLiteral("OK"), this), "OKBtn");
    OKBtn->setDefault(true);
    CancelBtn = Named(new QPushButton(QStringLiteral("Abbrechen"), this), "CancelBtn");
    CancelBtn->setAutoDefault(false);
    buttons->addWidget(OKBtn);
    buttons->addWidget(CancelBtn);
    root->addLayout(buttons);

    connect(OKBtn, &QPushButton::clicked, this, [this] {
        OKBtnClick();
        accept();
    });
    // Escape and the close box reject the dialog as well.
    connect(CancelBtn, &QPushButton::clicked, this, &QDialog::reject);
    connect(SaveDir, &QCheckBox::toggled, this, [this] { SaveDirClick(); });
    connect(ViewFormCountUD, &QSpinBox::textChanged, this, [this] { ViewFormCountChange(); });
    connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });
    StartDir->installEventFilter(this);
}

void TOptionen::TranslateOptions() {
    setWindowTitle(QStringLiteral("Options"));
    Pages->setTabText(Pages->indexOf(Dateien), QStringLiteral("Files"));
    Pages->setTabText(Pages->indexOf(View), QStringLiteral("View"));
    GroupBox2->setTitle(QStringLiteral("Show Formats"));
    SaveDir->setText(QStringLiteral("Save Start Folder"));
    LastDir->setText(QStringLiteral("Start with last opened folder"));
    FixedDir->setText(QStringLiteral("Select Start folder:"));
    SaveFavorites->setText(QStringLiteral("Save Favorites"));
    Thumbnails->setTitle(QStringLiteral("Thumbnails"));
    Label1->setText(QStringLiteral("Create"));
    Label7->setText(QStringLiteral("thumbnails maximal"));
    NoSizeSmall->setText(QStringLiteral("Don't size small images"));
    SpeedyThumbs->setText(QStringLiteral("JPEG thumbnails: quicker extraction, lower quality"));
    GrayScale->setText(QStringLiteral("JPEG thumbnails: create in grayscale (faster)"));
    ViewWin->setTitle(QStringLiteral("Image View Window"));
    ViewForms->setText(QStringLiteral("Open more than one window, max.:"));
    Foregr->setText(QStringLiteral("Always stay on top"));
    Label3->setText(QStringLiteral("Continue automatically after:"));
    RepeatShow->setText(QStringLiteral("Repeat"));
}

namespace {

// The kind check boxes and the kinds they stand for.
std::array<std::pair<QCheckBox*, TImageFormat>, 6> KindBoxes(const TOptionen& d) {
    return {{{d.JPEG, formats::ifJPEG},
             {d.GIF, formats::ifGIF},
             {d.BMP, formats::ifBMP},
             {d.ICO, formats::ifICO},
             {d.AVI, formats::ifAVI},
             {d.TIFF, formats::ifTIFF}}};
}

std::array<std::pair<QCheckBox*, std::uint8_t>, 3> ThumbOptionBoxes(const TOptionen& d) {
    return {{{d.NoSizeSmall, toNoEnlarge}, {d.SpeedyThumbs, toQuickJPEG}, {d.GrayScale, toGrayscale}}};
}

} // namespace

void TOptionen::FormShow() {
    // The settings first take the window's current state, so the dialog
    // shows the kinds listed now and the folder shown now.
    if (Target.StoreWindowState) Target.StoreWindowState();

    const bool severalForms = Settings.ViewMaxForms >= 2;
    // A count of M extra windows is shown as M + 1 windows in all.
    if (severalForms) ViewFormCountUD->setValue(Settings.ViewMaxForms + 1);
    ViewForms->setChecked(severalForms);

    Foregr->setChecked(Settings.ViewStayOnTop);
    DelayUpDn->setValue(Settings.ViewDelayTime);
    RepeatShow->setChecked(Settings.RepeatShow);

    SaveDir->setChecked(Settings.SaveDir[0] != 0);
    LastDir->setChecked(Settings.SaveDir[1] != 0);
    FixedDir->setChecked(Settings.SaveDir[1] == 0);
    StartDir->setText(platform::ShownName(Settings.StartDir));
    SaveDirClick();

    SaveFavorites->setChecked(Settings.SaveFavorites);

    for (const auto& [box, kind] : KindBoxes(*this))
        box->setChecked(Settings.ImageFormats.Contains(kind));
    for (const auto& [box, flag] : ThumbOptionBoxes(*this))
        box->setChecked((Settings.ThumbOptions & flag) != 0);
    ThumbCount->setValue(Settings.ThumbCount);

    Pages->setCurrentWidget(Dateien);
}

void TOptionen::OKBtnClick() {
    // Text typed but not yet taken over by a spin box counts as entered.
    for (QSpinBox* box : {ViewFormCountUD, DelayUpDn, ThumbCount})
        box->interpretText();

    // A count of 2 windows stores 1, the single-window setting.
    Settings.ViewMaxForms =
        ViewForms->isChecked() ? static_cast<std::uint8_t>(ViewFormCountUD->value() - 1) : 1;

    Settings.ViewStayOnTop = Foregr->isChecked();
    Settings.ViewDelayTime = DelayUpDn->value();
    Settings.RepeatShow = RepeatShow->isChecked();

    Settings.SaveDir[0] = SaveDir->isChecked() ? 1 : 0;
    Settings.SaveDir[1] = LastDir->isChecked() ? 1 : 0;
    // What the field showed of the folder's undecodable bytes stands for them.
    if (!LastDir->isChecked()) Settings.StartDir = platform::UnshownName(Settings.StartDir, StartDir->text());

    formats::TImageFormats kinds;
    Settings.SaveFavorites = SaveFavorites->isChecked();
    for (const auto& [box, kind] : KindBoxes(*this))
        if (box->isChecked()) kinds.Include(kind);
    Settings.ImageFormats = kinds;

    std::uint8_t options = 0;
    for (const auto& [box, flag] : ThumbOptionBoxes(*this))
        if (box->isChecked()) options |= flag;
    Settings.ThumbOptions = options;
    Settings.GrayscaleThumbs = (Settings.ThumbOptions & toGrayscale) != 0 || !Settings.HighColorDisplay;

    Settings.ThumbCount = ThumbCount->value();
}

void TOptionen::SaveDirClick() {
    const bool on = SaveDir->isChecked();
    for (QWidget* w : {DirPanel, static_cast<QWidget*>(LastDir), static_cast<QWidget*>(FixedDir),
                       static_cast<QWidget*>(StartDir)})
        w->setEnabled(on);
}

void TOptionen::ViewFormCountChange() {
    ViewForms->setChecked(true);
}

void TOptionen::StartDirEnter() {
    FixedDir->setChecked(true);
}

void TOptionen::Button1Click() {
    if (Prompt::Show(this, QStringLiteral("Execute the Uninstaller?"), QStringLiteral("Confirm"),
                     QMessageBox::NoIcon, QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes)
        return;
    // Closed with Cancel, so no option of this session is applied.
    reject();
    const QString path = controls::ConcatPath(QCoreApplication::applicationDirPath(), UninstallerName);
    // Only the uninstaller beside the program is started, never one found
    // on the search path.
    if (QDir::isAbsolutePath(path) && StartProgram(path, {})) {
        // The close sequence stores and saves the settings and ends the program.
        if (Target.Window) Target.Window->close();
        return;
    }
    Prompt::Show(Target.Window, QStringLiteral("Uninstaller cannot be found."), QString(),
                 QMessageBox::NoIcon, QMessageBox::Ok);
}

void TOptionen::showEvent(QShowEvent* event) {
    // A spontaneous show (the window coming back from the task bar) is no
    // new session of the dialog.
    if (!event->spontaneous()) FormShow();
    QDialog::showEvent(event);
}

bool TOptionen::eventFilter(QObject* watched, QEvent* event) {
    if (watched == StartDir && event->type() == QEvent::FocusIn) {
        // Entering the edit, not the dialog regaining activation.
        const auto reason = static_cast<QFocusEvent*>(event)->reason();
        if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason) StartDirEnter();
    }
    return QDialog::eventFilter(watched, event);
}

bool ShowOptions(const TOptionsTarget& target) {
    TOptionen dialog;
    dialog.Target = target;
    Optionen = &dialog;
    const bool ok = platform::Prompt::Exec(&dialog) == platform::mrOk;
    if (ok) ApplyOptions(target);
    return ok;
}

} // namespace lumi::browser
