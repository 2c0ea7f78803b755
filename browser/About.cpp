// The about box, built in code: icon on the left, name and version beside
// it, one OK button that also answers Escape.
#include "browser/About.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace lumi::browser {

TAboutBox* AboutBox = nullptr;

namespace {

constexpr int IconSize = 32;

} // namespace

TAboutBox::TAboutBox(QWidget* parent) : QDialog(parent) {
    if (!AboutBox) AboutBox = this;
    setObjectName(QStringLiteral("AboutBox"));
    setWindowTitle(QStringLiteral("Info"));
    // A fixed dialog border: a title with a close box, no resizing.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);

    ProgramIcon = new QLabel(this);
    ProgramIcon->setObjectName(QStringLiteral("ProgramIcon"));
    ProgramIcon->setFixedSize(IconSize, IconSize);

    ProductName = new QLabel(QStringLiteral("Lumiscope"), this);
    ProductName->setObjectName(QStringLiteral("ProductName"));
    QFont nameFont = ProductName->font();
    nameFont.setBold(true);
    nameFont.setPixelSize(16);
    ProductName->setFont(nameFont);

    Version = new QLabel(QStringLiteral("1.5"), this);
    Version->setObjectName(QStringLiteral("Version"));

    OKButton = new QPushButton(QStringLiteral("OK"), this);
    OKButton->setObjectName(QStringLiteral("OKButton"));
    OKButton->setDefault(true);
    connect(OKButton, &QPushButton::clicked, this, &QDialog::accept);

    // The box follows its texts' font: room for about 28 characters beside
    // the icon, and a button no narrower than a standard one.
    const QFontMetrics metrics(font());
    OKButton->setMinimumWidth(
        std::max(75, metrics.horizontalAdvance(QStringLiteral("OK")) + 4 * metrics.averageCharWidth()));
    auto* root = new QVBoxLayout(this);
    root->setSizeConstraint(QLayout::SetFixedSize);
    root->setContentsMargins(18, 18, 18, 12);
    auto* top = new QHBoxLayout;
    top->setSpacing(16);
    top->addWidget(ProgramIcon, 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    texts->addWidget(ProductName);
    texts->addWidget(Version);
    texts->addSpacerItem(new QSpacerItem(28 * metrics.averageCharWidth(), 0, QSizePolicy::Minimum));
    texts->addStretch();
    top->addLayout(texts, 1);
    root->addLayout(top);
    root->addSpacing(metrics.height());
    root->addWidget(OKButton, 0, Qt::AlignHCenter);

    FormCreate();
}

TAboutBox::~TAboutBox() {
    if (AboutBox == this) AboutBox = nullptr;
}

void TAboutBox::FormCreate() {
    ProgramIcon->setPixmap(QApplication::windowIcon().pixmap(IconSize, IconSize));
}

void TAboutBox::keyPressEvent(QKeyEvent* event) {
    // OK is the cancel button too: Escape ends the box with OK.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        OKButton->click();
        return;
    }
    QDialog::keyPressEvent(event);
}

} // namespace lumi::browser
