/*
 * Builds the folder chooser's fixed layout and keeps its DirName label showing the tree's folder
 * joined with the typed subfolder name. A change of the tree's folder and each edit of the name
 * both lead to DirTreeDirChange, so the label follows either one, and the caller reads the result
 * after OK. Key presses in the name edit pass through the dialog's own event filter, which drops
 * typed text holding characters a folder name cannot hold.
 */
#include "setup/SelFldr.h"

#include "controls/DirTree.h"
#include "controls/FileUtils.h"

#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace lumi::setup {

TSelFolder::TSelFolder(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("SelFolder"));
    setWindowTitle(QStringLiteral("Choose Directory"));
    setFixedSize(293, 376);

    auto* label = new QLabel(QStringLiteral("New Subdirectory:"), this);
    label->setGeometry(8, 8, 277, 16);
    NameEdit = new QLineEdit(this);
    NameEdit->setObjectName(QStringLiteral("NameEdit"));
    NameEdit->setGeometry(8, 26, 277, 22);
    label->setBuddy(NameEdit);
    DirName = new QLabel(this);
    DirName->setObjectName(QStringLiteral("DirName"));
    DirName->setGeometry(8, 54, 277, 18);
    DirTree = new controls::TDirTree(this);
    DirTree->setObjectName(QStringLiteral("DirTree"));
    DirTree->setGeometry(8, 76, 277, 260);
    OKBtn = new QPushButton(QStringLiteral("OK"), this);
    OKBtn->setGeometry(122, 344, 75, 25);
    OKBtn->setDefault(true);
    CancelBtn = new QPushButton(QStringLiteral("Cancel"), this);
    CancelBtn->setGeometry(210, 344, 75, 25);

    connect(OKBtn, &QPushButton::clicked, this, &QDialog::accept);
    connect(CancelBtn, &QPushButton::clicked, this, &QDialog::reject);
    // The edit's signal has an argument and the tree's hook takes an object; both are wrapped so
    // that they end in the same argument-less update.
    connect(NameEdit, &QLineEdit::textChanged, this, [this] { DirTreeDirChange(); });
    DirTree->OnDirChange = [this](QObject*) { DirTreeDirChange(); };
    // Installing the filter makes the edit's key presses reach eventFilter before the edit itself
    // handles them.
    NameEdit->installEventFilter(this);
}

void TSelFolder::DirTreeDirChange() {
    const QString path = controls::ConcatPath(DirTree->GetDirectory(), NameEdit->text());
    DirName->setText(path);
    DirName->setToolTip(path);
}

bool TSelFolder::NameEditKeyPress(const QString& typed) const {
    return !controls::HasIllegalChars(typed);
}

bool TSelFolder::eventFilter(QObject* watched, QEvent* event) {
    if (watched == NameEdit && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        // Keys that produce no text, such as arrows or modifiers, pass unchecked; returning true
        // swallows the key, so the edit never receives it.
        if (!key->text().isEmpty() && !NameEditKeyPress(key->text())) return true;
    }
    return QDialog::eventFilter(watched, event);
}

} // namespace lumi::setup
