/*
 * Asks for the name mask and target folder of a multi-file save in a fixed-size dialog whose
 * controls are placed at absolute pixel positions. ExecSaveFilesDlg fills the two edits from the
 * caller's strings and runs the dialog through platform::Prompt::Exec. It writes the edited texts
 * back only when the result is OK. The Browse button fills the folder edit from a folder chooser.
 * Each show requested by the program recentres the dialog on the primary screen and puts focus on
 * the mask edit.
 */
#include "browser/SaveFilesDlg.h"

#include "browser/ReqFolderDlg.h"
#include "platform/ui/Prompt.h"

#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>
#include <memory>

namespace lumi::browser {

namespace {

// Every child geometry below is given in absolute pixels inside this fixed client size, so moving
// or widening a control means checking that it still fits in 359×134.
constexpr int ClientWidth = 359;
constexpr int ClientHeight = 134;

// Sets the object name and returns the same widget, so creating, naming and assigning a control
// stay one expression.
template <typename T> T* Named(T* widget, const char* name) {
    widget->setObjectName(QLatin1String(name));
    return widget;
}

} // namespace

TSaveMultipleFilesDlg::TSaveMultipleFilesDlg(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("SaveMultipleFilesDlg"));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    setWindowTitle(QStringLiteral("Save files as"));
    setFixedSize(ClientWidth, ClientHeight);

    Label1 = Named(new QLabel(QStringLiteral("File &name mask:"), this), "Label1");
    // Wide enough for the caption in the usual desktop fonts.
    Label1->setGeometry(8, 12, 160, 16);
    Filename = Named(new QLineEdit(this), "Filename");
    Filename->setGeometry(8, 30, 257, 22);
    Label1->setBuddy(Filename);

    Label2 = Named(new QLabel(QStringLiteral("Save &in:"), this), "Label2");
    Label2->setGeometry(8, 62, 96, 16);
    Folder = Named(new QLineEdit(this), "Folder");
    Folder->setGeometry(8, 80, 257, 22);
    Label2->setBuddy(Folder);

    FindFolder = Named(new QPushButton(QStringLiteral("&Browse..."), this), "FindFolder");
    FindFolder->setGeometry(190, 106, 75, 25);
    // OK is the only default button; with auto-default off, focusing Browse or Cancel does not
    // make Enter press them instead of OK.
    FindFolder->setAutoDefault(false);
    connect(FindFolder, &QPushButton::clicked, this, &TSaveMultipleFilesDlg::FindFolderClick);

    OKBtn = Named(new QPushButton(QStringLiteral("OK"), this), "OKBtn");
    OKBtn->setGeometry(276, 30, 75, 25);
    OKBtn->setDefault(true);
    connect(OKBtn, &QPushButton::clicked, this, &QDialog::accept);
    CancelBtn = Named(new QPushButton(QStringLiteral("Cancel"), this), "CancelBtn");
    CancelBtn->setGeometry(276, 62, 75, 25);
    CancelBtn->setAutoDefault(false);
    connect(CancelBtn, &QPushButton::clicked, this, &QDialog::reject);

    setTabOrder(Filename, Folder);
    setTabOrder(Folder, FindFolder);
    setTabOrder(FindFolder, OKBtn);
    setTabOrder(OKBtn, CancelBtn);
    Filename->setFocus();
}

void TSaveMultipleFilesDlg::FindFolderClick() {
    // The program's chooser keeps its history; one of our own stands in
    // where the program did not make it.
    std::unique_ptr<TReqFolderDlg> own;
    // ReqFolderDlg is the shared chooser; when it is null, a temporary one is made and the
    // unique_ptr frees it on return. The shared one is never owned here.
    TReqFolderDlg* chooser = ReqFolderDlg;
    if (!chooser) {
        own = std::make_unique<TReqFolderDlg>();
        chooser = own.get();
    }
    const QString chosen = chooser->Execute();
    // An empty result, as from a cancelled chooser, leaves whatever folder was typed.
    if (!chosen.isEmpty()) Folder->setText(chosen);
}

void TSaveMultipleFilesDlg::showEvent(QShowEvent* event) {
    // Only shows asked for by the program recentre the dialog; spontaneous ones from the window
    // system keep its current position.
    if (!event->spontaneous()) {
        if (QScreen* screen = QGuiApplication::primaryScreen())
            move(screen->geometry().center() - rect().center());
        Filename->setFocus();
    }
    QDialog::showEvent(event);
}

bool ExecSaveFilesDlg(QString& mask, QString& folder) {
    TSaveMultipleFilesDlg dialog;
    dialog.Filename->setText(mask);
    dialog.Folder->setText(folder);
    // Any result other than mrOk, including closing from the title bar, leaves mask and folder as
    // they were passed in.
    if (platform::Prompt::Exec(&dialog) != platform::mrOk) return false;
    mask = dialog.Filename->text();
    folder = dialog.Folder->text();
    return true;
}

} // namespace lumi::browser
