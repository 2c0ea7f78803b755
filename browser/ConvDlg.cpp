/*
 * Builds the "Convert to" dialog and runs it for one conversion. The format sheet's radio items
 * are added at run time by AddFormat, and each item's button id is its position. Checking an item
 * fires idToggled, which calls FormatGroupClick. FormatGroupClick matches the item's text against
 * ImageFormatNames and shows the options page whose object name is that kind's tag. ExecFormatDlg
 * adds the allowed kinds, selects the proposal, hides the Size tab and runs the dialog through
 * Prompt::Exec. It then maps the checked text back to a kind and copies that kind's widget values
 * into options.
 */
#include "browser/ConvDlg.h"

#include "platform/ui/Prompt.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QShowEvent>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTabWidget>
#include <QVBoxLayout>

namespace lumi::browser {

using namespace formats;

namespace {

constexpr int ClientWidth = 270;
constexpr int ClientHeight = 313;

// Names the widget and returns the same pointer, so creating, naming and storing a widget fit in
// one expression.
template <typename T> T* Named(T* widget, const char* name) {
    widget->setObjectName(QLatin1String(name));
    return widget;
}

// The page has no parent until it is added to the tab widget or the stack, which then owns it.
QWidget* Page(const char* name) {
    auto* page = new QWidget;
    page->setObjectName(QLatin1String(name));
    return page;
}

} // namespace

TFormatDlg::TFormatDlg(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("FormatDlg"));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    Pages = Named(new QTabWidget(this), "Pages");
    FormatSheet = Page("FormatSheet");
    SizeSheet = Page("SizeSheet");
    Pages->addTab(FormatSheet, QStringLiteral("Format"));
    Pages->addTab(SizeSheet, QStringLiteral("Size"));

    auto* sheet = new QVBoxLayout(FormatSheet);
    FormatGroup = Named(new QGroupBox(QStringLiteral("Format"), FormatSheet), "FormatGroup");
    // FormatGroup owns this layout; AddFormat reaches it later through FormatGroup->layout().
    new QVBoxLayout(FormatGroup);
    FormatButtons = new QButtonGroup(this);
    // At most one item is checked, so checkedId names a single item or is -1.
    FormatButtons->setExclusive(true);
    // Every change of the selection, by mouse, keys or code, shows its page.
    connect(FormatButtons, &QButtonGroup::idToggled, this, [this](int, bool checked) {
        // idToggled also fires for the item being unchecked; acting only on the checked one
        // switches the page once per change.
        if (checked) FormatGroupClick();
    });
    sheet->addWidget(FormatGroup);

    OptionsBox = Named(new QGroupBox(QStringLiteral("Options"), FormatSheet), "OptionsBox");
    auto* box = new QVBoxLayout(OptionsBox);
    OptionsPages = Named(new QStackedWidget(OptionsBox), "OptionsPages");
    box->addWidget(OptionsPages);
    sheet->addWidget(OptionsBox, 1);

    // The pages carry the kinds' tags as names; FormatGroupClick finds them so.
    JPEGPage = Page("JPEG");
    auto* jpeg = new QVBoxLayout(JPEGPage);
    auto* quality = new QHBoxLayout;
    QualityLabel = Named(new QLabel(QStringLiteral("Quality:"), JPEGPage), "QualityLabel");
    QualityUD = Named(new QSpinBox(JPEGPage), "QualityUD");
    QualityUD->setRange(10, 100);
    QualityUD->setSingleStep(5);
    // The range 10..100 in steps of 5, starting at 80, matches TConvertOptions' default Quality.
    QualityUD->setValue(80);
    if (auto* edit = QualityUD->findChild<QLineEdit*>()) edit->setObjectName(QStringLiteral("Edit3"));
    QualityLabel->setBuddy(QualityUD);
    QualityUD->setMinimumWidth(QualityUD->sizeHint().width());
    quality->addWidget(QualityLabel);
    quality->addWidget(QualityUD);
    quality->addStretch();
    jpeg->addLayout(quality);
    CBProgressive = Named(new QCheckBox(QStringLiteral("Progressive"), JPEGPage), "CBProgressive");
    CBGrayscale = Named(new QCheckBox(QStringLiteral("Grayscale"), JPEGPage), "CBGrayscale");
    jpeg->addWidget(CBProgressive);
    jpeg->addWidget(CBGrayscale);
    jpeg->addStretch();

    GIFPage = Page("GIF");
    auto* gif = new QVBoxLayout(GIFPage);
    CBInterlaced = Named(new QCheckBox(QStringLiteral("&Interlaced"), GIFPage), "CBInterlaced");
    gif->addWidget(CBInterlaced);
    gif->addStretch();

    // The BMP and Original pages have no widgets: a kind without options shows an empty box.
    BMPPage = Page("BMP");
    OriginalPage = Page("Original");
    for (QWidget* page : {JPEGPage, GIFPage, BMPPage, OriginalPage})
        OptionsPages->addWidget(page);

    OKBtn = Named(new QPushButton(QStringLiteral("OK"), this), "OKBtn");
    CancelBtn = Named(new QPushButton(QStringLiteral("Cancel"), this), "CancelBtn");
    // Laid out for its texts: the design size is the least, a larger font
    // or longer names widen it; the dialog keeps a fixed border.
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(8, 8, 8, 12);
    // With SetFixedSize the dialog takes the layout's size hint and cannot be resized by the user.
    root->setSizeConstraint(QLayout::SetFixedSize);
    // The minimum is the design size less margins and buttons: 270 - 16 = 254 wide, 313 - 56 = 257
    // high.
    Pages->setMinimumSize(ClientWidth - 16, ClientHeight - 56);
    root->addWidget(Pages, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->setSpacing(8);
    for (QPushButton* b : {OKBtn, CancelBtn}) {
        b->setMinimumSize(75, 25);
        buttons->addWidget(b);
    }
    root->addSpacing(4);
    root->addLayout(buttons);
    // Enter presses OK from anywhere in the dialog.
    OKBtn->setDefault(true);
    connect(OKBtn, &QPushButton::clicked, this, &QDialog::accept);
    connect(CancelBtn, &QPushButton::clicked, this, &QDialog::reject);
}

void TFormatDlg::AddFormat(const QString& name) {
    auto* item = new QRadioButton(name, FormatGroup);
    item->setObjectName(QStringLiteral("FormatItem%1").arg(FormatButtons->buttons().size()));
    FormatGroup->layout()->addWidget(item);
    // The id is the count before adding, so the first item is 0 and the next is 1; ItemIndex and
    // SetItemIndex count in insertion order.
    FormatButtons->addButton(item, static_cast<int>(FormatButtons->buttons().size()));
}

int TFormatDlg::ItemIndex() const {
    return FormatButtons->checkedId();
}

void TFormatDlg::SetItemIndex(int index) {
    // An index with no button, such as -1, leaves the selection unchanged.
    if (auto* item = FormatButtons->button(index)) item->setChecked(true);
}

QString TFormatDlg::ItemText(int index) const {
    auto* item = FormatButtons->button(index);
    return item ? item->text() : QString();
}

int TFormatDlg::ItemCount() const {
    return static_cast<int>(FormatButtons->buttons().size());
}

void TFormatDlg::FormatGroupClick() {
    const QString name = ItemText(ItemIndex());
    // Kinds are tried in enum order, and the first name match ends the search. If the stack has no
    // direct child named by that tag, the current page stays.
    for (int kind = ifJPEG; kind <= ifTIFF; ++kind) {
        if (ImageFormatNames[kind] != name) continue;
        if (auto* page = OptionsPages->findChild<QWidget*>(ImageFormatTags[kind], Qt::FindDirectChildrenOnly))
            OptionsPages->setCurrentWidget(page);
        return;
    }
}

void TFormatDlg::showEvent(QShowEvent* event) {
    // Only a show from code (exec) centres the dialog. For a 270 x 313 dialog, rect().center() is
    // (134, 156); on a 1920 x 1080 screen the top-left corner goes to (960 - 134, 540 - 156) =
    // (826, 384).
    if (!event->spontaneous())
        if (QScreen* screen = QGuiApplication::primaryScreen())
            move(screen->geometry().center() - rect().center());
    QDialog::showEvent(event);
}

bool ExecFormatDlg(TValidImageFormat& format, TImageFormats allowed, TConvertOptions& options) {
    // The dialog lives only for this call, on the stack.
    TFormatDlg dialog;
    // The proposal test runs for every kind, allowed or not. With JPEG, GIF and BMP allowed and
    // GIF proposed, the GIF item is the second added, so index 1 is checked. Before any item
    // exists, ItemCount() - 1 is -1 and nothing is checked.
    for (int k = ifJPEG; k <= ifTIFF; ++k) {
        const auto kind = static_cast<TImageFormat>(k);
        if (allowed.Contains(kind)) dialog.AddFormat(ImageFormatNames[kind]);
        // A proposal outside the allowed kinds selects the last one offered before it.
        if (kind == format) dialog.SetItemIndex(dialog.ItemCount() - 1);
    }
    dialog.setWindowTitle(QStringLiteral("Convert to"));
    dialog.Pages->setCurrentWidget(dialog.FormatSheet);
    dialog.Pages->setTabVisible(dialog.Pages->indexOf(dialog.SizeSheet), false);
    // Shows the checked item's page; with none checked, the stack's first page, JPEG, stays.
    dialog.FormatGroupClick();
    // Focus on the checked item lets the arrow keys move through the items.
    if (auto* item = dialog.FormatButtons->checkedButton())
        item->setFocus();
    else
        dialog.FormatGroup->setFocus();

    const int result = platform::Prompt::Exec(&dialog);

    // When no kind's name matches the text, format keeps the value it came in with.
    const QString chosen = dialog.ItemText(dialog.ItemIndex());
    for (int k = ifJPEG; k <= ifTIFF; ++k)
        if (ImageFormatNames[k] == chosen) format = static_cast<TImageFormat>(k);
    // Only JPEG and GIF fill options; any other kind leaves them as passed in.
    switch (format) {
    case ifJPEG:
        options.Quality = dialog.QualityUD->value();
        options.Progressive = dialog.CBProgressive->isChecked();
        options.Grayscale = dialog.CBGrayscale->isChecked();
        break;
    case ifGIF:
        // SetInterlaced stores the flag in the same byte as Grayscale.
        options.SetInterlaced(dialog.CBInterlaced->isChecked());
        break;
    default:
        break;
    }
    return result == platform::mrOk;
}

} // namespace lumi::browser
