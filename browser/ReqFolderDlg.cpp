// The folder chooser; see ReqFolderDlg.h.
#include "browser/ReqFolderDlg.h"

#include "controls/DirTree.h"
#include "platform/ui/Prompt.h"

#include <QComboBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace lumi::browser {

// The first dialog that is constructed registers itself here, and the destructor clears it only
// when it is that one.
TReqFolderDlg* ReqFolderDlg = nullptr;

TReqFolderDlg::TReqFolderDlg(QWidget* parent) : QDialog(parent) {
    if (!ReqFolderDlg) ReqFolderDlg = this;
    setObjectName(QStringLiteral("ReqFolderDlg"));
    setWindowTitle(QStringLiteral("Select Folder"));

    Folder = new QComboBox(this);
    Folder->setObjectName(QStringLiteral("Folder"));
    Folder->setEditable(true);
    // The history is kept by the OK button, not by Return in the edit.
    Folder->setInsertPolicy(QComboBox::NoInsert);
    // Completion would turn a typed "/x/a" into a remembered "/x/A".
    Folder->setCompleter(nullptr);
    // Double-clicking the edit steps through the remembered folders.
    Folder->lineEdit()->installEventFilter(this);

    DirTree = new controls::TDirTree(this);
    DirTree->setObjectName(QStringLiteral("DirTree"));
    // Choosing a folder in the tree copies its path into the combo box's edit, and so does the
    // tree getting focus.
    DirTree->OnDirChange = [this](QObject*) { TakeTreeFolder(); };
    DirTree->installEventFilter(this);

    OKBtn = new QPushButton(QStringLiteral("OK"), this);
    OKBtn->setObjectName(QStringLiteral("OKBtn"));
    OKBtn->setDefault(true);
    CancelBtn = new QPushButton(QStringLiteral("Cancel"), this);
    CancelBtn->setObjectName(QStringLiteral("CancelBtn"));
    connect(OKBtn, &QPushButton::clicked, this, &TReqFolderDlg::OKClick);
    connect(CancelBtn, &QPushButton::clicked, this, [this] { done(platform::mrCancel); });

    auto* root = new QVBoxLayout(this);
    root->addWidget(Folder);
    root->addWidget(DirTree, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(OKBtn);
    buttons->addWidget(CancelBtn);
    root->addLayout(buttons);
    resize(320, 360);
}

TReqFolderDlg::~TReqFolderDlg() {
    if (ReqFolderDlg == this) ReqFolderDlg = nullptr;
}

QString TReqFolderDlg::Execute() {
    // The combo box's text is returned only on OK; by then OKClick has already added it to the
    // history.
    return platform::Prompt::Exec(this) == platform::mrOk ? Folder->currentText() : QString();
}

void TReqFolderDlg::TakeTreeFolder() {
    Folder->setEditText(DirTree->GetDirectory());
}

// Only a text that is not yet in the list goes to the top of the history, so a folder confirmed
// again keeps its place.
void TReqFolderDlg::OKClick() {
    const QString text = Folder->currentText();
    // Paths are compared exactly: the file system tells case apart.
    if (!text.isEmpty() && Folder->findText(text, Qt::MatchExactly | Qt::MatchCaseSensitive) < 0) {
        Folder->insertItem(0, text);
        // Sets the edit back to the confirmed text, in case the insertion changed the current
        // item.
        Folder->setEditText(text);
    }
    done(platform::mrOk);
}

void TReqFolderDlg::FolderDblClick() {
    if (Folder->count() == 0) return;
    const int at = Folder->findText(Folder->currentText(), Qt::MatchExactly | Qt::MatchCaseSensitive);
    // Steps to the next item and wraps to the first one. With items a, b, c and the text "c", at
    // is 2, so next is 0 and "a" is shown; a text that is not in the list also goes to "a".
    const int next = at < 0 || at == Folder->count() - 1 ? 0 : at + 1;
    Folder->setEditText(Folder->itemText(next));
}

void TReqFolderDlg::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    Folder->setFocus();
    // The edit is cleared on every showing, so a folder from an earlier use is not returned unless
    // it is chosen again.
    Folder->setEditText(QString());
}

void TReqFolderDlg::hideEvent(QHideEvent* event) {
    // The tree is folded up on hiding, so the next showing starts with it collapsed.
    DirTree->collapseAll();
    QDialog::hideEvent(event);
}

bool TReqFolderDlg::eventFilter(QObject* watched, QEvent* event) {
    if (watched == DirTree && event->type() == QEvent::FocusIn) TakeTreeFolder();
    if (watched == Folder->lineEdit() && event->type() == QEvent::MouseButtonDblClick) FolderDblClick();
    return QDialog::eventFilter(watched, event);
}

// Escape and the close box end like Cancel, so Execute returns an empty string.
void TReqFolderDlg::reject() {
    done(platform::mrCancel);
}

} // namespace lumi::browser
