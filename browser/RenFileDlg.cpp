// The rename dialog; see RenFileDlg.h.
#include "browser/RenFileDlg.h"

#include "browser/FileNameEdit.h"
#include "browser/NameUtils.h"
#include "platform/NativeNames.h"
#include "platform/ui/Prompt.h"

#include <QApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace lumi::browser {

// The dialog's single instance; ExecRenameDlg creates it on first use and the destructor clears
// the pointer, so it never points to a deleted dialog.
TRenFileDlg* RenFileDlg = nullptr;

namespace {

constexpr int EditWidth = 260;

} // namespace

TRenFileDlg::TRenFileDlg(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("RenFileDlg"));
    setWindowTitle(QStringLiteral("Rename"));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                   Qt::MSWindowsFixedSizeDialogHint);

    OldName = new QLineEdit(this);
    OldName->setObjectName(QStringLiteral("OldName"));
    // Disabled, so the current name can be seen but not edited or focused.
    OldName->setEnabled(false);
    NewName = new TFileNameEdit(ikBeep, this);
    NewName->setObjectName(QStringLiteral("NewName"));
    for (QLineEdit* e : {OldName, static_cast<QLineEdit*>(NewName)})
        e->setMinimumWidth(EditWidth);
    Label1 = new QLabel(QStringLiteral("&From:"), this);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setBuddy(OldName);
    Label2 = new QLabel(QStringLiteral("&To:"), this);
    Label2->setObjectName(QStringLiteral("Label2"));
    Label2->setBuddy(NewName);

    OKBtn = new QPushButton(QStringLiteral("OK"), this);
    OKBtn->setObjectName(QStringLiteral("OKBtn"));
    OKBtn->setDefault(true);
    CancelBtn = new QPushButton(QStringLiteral("Cancel"), this);
    CancelBtn->setObjectName(QStringLiteral("CancelBtn"));
    // Both buttons end the dialog through done with the platform result codes, and Execute
    // compares the result with mrOk.
    connect(OKBtn, &QPushButton::clicked, this, [this] { done(platform::mrOk); });
    connect(CancelBtn, &QPushButton::clicked, this, [this] { done(platform::mrCancel); });

    auto* root = new QVBoxLayout(this);
    // The layout fixes the window to its size hint, which matches the fixed-size window flags
    // above.
    root->setSizeConstraint(QLayout::SetFixedSize);
    auto* grid = new QGridLayout;
    grid->addWidget(Label1, 0, 0);
    grid->addWidget(OldName, 0, 1);
    grid->addWidget(Label2, 1, 0);
    grid->addWidget(NewName, 1, 1);
    root->addLayout(grid);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(OKBtn);
    buttons->addWidget(CancelBtn);
    root->addLayout(buttons);
}

TRenFileDlg::~TRenFileDlg() {
    if (RenFileDlg == this) RenFileDlg = nullptr;
}

// An empty name returns false without showing anything; ExactName is stored first so that
// ExecRenameDlg can map the edited text back onto the exact name.
bool TRenFileDlg::Execute(const QString& name) {
    if (name.isEmpty()) return false;
    ExactName = name;
    OldName->setText(platform::ShownName(name));
    NewName->setText(platform::ShownName(name));
    // The extension's length decides what SelectBaseName leaves unselected: a nine-character name
    // with a four-character extension gets its first five characters selected.
    NewName->Extension = platform::ShownName(ExtractFileExt(name));
    return platform::Prompt::Exec(this) == platform::mrOk;
}

void TRenFileDlg::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    NewName->setFocus();
    SelectBaseName();
    // Again once the window is active: activation may move the caret.
    QTimer::singleShot(0, this, &TRenFileDlg::SelectBaseName);
}

void TRenFileDlg::SelectBaseName() {
    NewName->setSelection(0, int(NewName->text().size() - NewName->Extension.size()));
}

// Escape and the close box end with the same code as Cancel.
void TRenFileDlg::reject() {
    done(platform::mrCancel);
}

bool ExecRenameDlg(QString& name) {
    if (!RenFileDlg) {
        // Made without a parent, so it is deleted when the application is about to quit, and its
        // destructor then resets the pointer.
        RenFileDlg = new TRenFileDlg;
        // Kept until the program ends; it has no parent window to go with.
        QObject::connect(qApp, &QCoreApplication::aboutToQuit, [] { delete RenFileDlg; });
    }
    // An empty name shows nothing, and the text of an earlier rename must not come back.
    if (name.isEmpty()) return false;
    // The name is overwritten whatever the answer, so callers must check the result before they
    // use it.
    const bool ok = RenFileDlg->Execute(name);
    // What the field showed of the old name's undecodable bytes stands for them.
    name = platform::UnshownName(RenFileDlg->ExactName, RenFileDlg->NewName->text());
    return ok;
}

} // namespace lumi::browser
