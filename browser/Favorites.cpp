// The favourites bar: its folder buttons, the shared folder glyph they copy,
// building, adding and removing buttons in step with FavoriteDirs, the bar's
// menu and the drops onto its buttons.
#include "browser/Favorites.h"

#include "controls/Drives.h"
#include "controls/DropTrg.h"
#include "platform/FileNames.h"
#include "platform/Launch.h"
#include "platform/NativeNames.h"
#include "platform/Paths.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QMenu>
#include <QMouseEvent>

#include <memory>

namespace lumi::browser {

using controls::TDropEffect;

namespace {

// Gap left of every button.
constexpr int ButtonGap = 8;
// Height of every folder button; the width follows the caption, as set in the TDirBtn constructor.
constexpr int ButtonHeight = 16;
// Glyph, spacing and frame beside the caption's text.
constexpr int ButtonExtraWidth = 26;

// The closed-folder glyph every button copies, built by the first button and
// dropped with the last.
std::unique_ptr<QImage> GlyphTemplate;
// Number of live buttons that use GlyphTemplate; the destructor that brings it to zero frees the
// glyph.
int GlyphTemplateCount = 0;

// The bar given to CreateFavoriteButtons. QPointer turns null when that bar is destroyed, so
// AddFavorite and RemoveFavorite then change only FavoriteDirs.
QPointer<TFavoritesBar> TheBar;

// Returns the position of folder in FavoriteDirs, or -1. Paths are compared with
// platform::SamePath, not by string equality. AddFavorite uses it to refuse duplicates, and
// DelBtnItemClick uses it to find the entry of a button.
int IndexOfFavorite(const QString& folder) {
    for (int i = 0; i < FavoriteDirs.size(); ++i)
        if (platform::SamePath(FavoriteDirs[i], folder)) return i;
    return -1;
}

} // namespace

// By default the folder goes to platform::OpenDocument; any other function may be assigned in its
// place.
std::function<bool(const QString&)> TFavoritesBar::OpenFolderHook = [](const QString& folder) {
    return platform::OpenDocument(folder);
};

// TDirBtn

TDirBtn::TDirBtn(TFavoritesBar* bar, const QString& path) : TBtn(bar) {
    // Only the first button builds the 16×16 ARGB32 glyph. Later buttons reuse it until the user
    // count falls to zero.
    if (!GlyphTemplate) {
        GlyphTemplate = std::make_unique<QImage>(controls::DirImages()
                                                     .Icon(controls::TDirImages::ClosedFolder)
                                                     .pixmap(16, 16)
                                                     .toImage()
                                                     .convertToFormat(QImage::Format_ARGB32));
    }
    ++GlyphTemplateCount;
    SetNumGlyphs(1);
    SetFlat(true);
    SetGlyph(*GlyphTemplate);
    SetGroupIndex(0);
    SetLayout(controls::blGlyphLeft);
    SetSpacing(4);
    Path = path;
    setToolTip(platform::ShownName(path));
    SetCaption(platform::ShownName(platform::FolderDisplayName(path)));
    // The width is the caption's pixel advance plus ButtonExtraWidth: a 54-pixel name gives an 80
    // by 16 button.
    resize(fontMetrics().horizontalAdvance(Caption()) + ButtonExtraWidth, ButtonHeight);
    move(0, 0);
    // Clicks and presses go back to the bar, which shows the folder and sets up the menu.
    OnClick = [bar](controls::TBtn* sender) { bar->DirPanelClick(sender); };
    OnMouseDown = [bar](controls::TBtn* sender, Qt::MouseButton button, Qt::KeyboardModifiers, int, int) {
        bar->DirPanelMouseDown(sender, button);
    };
    show();
}

TDirBtn::~TDirBtn() {
    // Clamped at zero so the count cannot go negative; the next button built rebuilds the glyph.
    if (--GlyphTemplateCount <= 0) {
        GlyphTemplateCount = 0;
        GlyphTemplate.reset();
    }
    // The button removes itself from the bar's list. That is why RemoveFavorite and the bar's
    // destructor only delete buttons and never erase them.
    if (auto* bar = qobject_cast<TFavoritesBar*>(parentWidget())) std::erase(bar->FButtons, this);
}

bool TDirBtn::GlyphTemplateExists() {
    return GlyphTemplate != nullptr;
}

int TDirBtn::GlyphTemplateUsers() {
    return GlyphTemplateCount;
}

// TFavoritesBar

TFavoritesBar::TFavoritesBar(QWidget* parent) : QWidget(parent) {
    FPanelMenu = new QMenu(this);
    FAddFolderItem = FPanelMenu->addAction(QStringLiteral("&Add Current Folder"));
    FDelBtnItem = FPanelMenu->addAction(QStringLiteral("&Remove Button"));
    FPanelMenu->addSeparator();
    FShowFavDirItem = FPanelMenu->addAction(QStringLiteral("&View"));
    FOpenFavDirItem = FPanelMenu->addAction(QStringLiteral("&Open"));
    // DirPanelMouseDown switches the default action on each right press.
    FPanelMenu->setDefaultAction(FAddFolderItem);
    connect(FAddFolderItem, &QAction::triggered, this, [this] { AddFolderItemClick(); });
    connect(FDelBtnItem, &QAction::triggered, this, [this] { DelBtnItemClick(); });
    connect(FShowFavDirItem, &QAction::triggered, this, [this] { ShowFavDirItemClick(); });
    connect(FOpenFavDirItem, &QAction::triggered, this, [this] { OpenFavDirItemClick(); });

    FBtnDropTarget = new controls::TDropTarget(this);
    // The drop target's callbacks forward to the handlers below and drop the arguments those don't
    // use.
    FBtnDropTarget->OnDragEnter = [this](QObject*, const QMimeData*, int, int, TDropEffect&, bool& accept) {
        BtnDropTargetDragEnter(accept);
    };
    FBtnDropTarget->OnDragOver = [this](QObject*, int x, int y, TDropEffect&, bool& accept) {
        BtnDropTargetDragOver(x, y, accept);
    };
    FBtnDropTarget->OnDragLeave = [this](QObject*) { BtnDropTargetDragLeave(); };
    FBtnDropTarget->OnDragDrop = [this](QObject*, int, int, TDropEffect effect, bool& accepted) {
        BtnDropTargetDragDrop(effect, accepted);
    };
    FBtnDropTarget->SetTarget(this);
}

TFavoritesBar::~TFavoritesBar() {
    // The buttons go first, while the list they leave is still here.
    const auto buttons = FButtons;
    for (TDirBtn* b : buttons)
        delete b;
}

TDirBtn* TFavoritesBar::Button(int index) const {
    if (index < 0 || index >= ButtonCount()) return nullptr;
    return FButtons[static_cast<std::size_t>(index)];
}

void TFavoritesBar::AddFolderItemClick() {
    // With no CurrentFolder hook set there is no folder to add.
    if (!CurrentFolder) return;
    const QString folder = CurrentFolder();
    // Nothing to add while the tree shows no folder.
    if (folder.isEmpty()) return;
    AddFavorite(folder);
}

void TFavoritesBar::DirPanelClick(controls::TBtn* sender) {
    auto* button = qobject_cast<TDirBtn*>(sender);
    if (button && OnSelectFolder) OnSelectFolder(button->Path);
}

// Called for a press on a button, where sender is that TDirBtn. mousePressEvent also calls it with
// the bar itself, which casts to null, so the menu is set up for the free part of the bar. The
// press comes before the context-menu event that opens the menu.
void TFavoritesBar::DirPanelMouseDown(QObject* sender, Qt::MouseButton button) {
    if (button != Qt::RightButton) return;
    auto* dirBtn = qobject_cast<TDirBtn*>(sender);
    const bool onButton = dirBtn != nullptr;
    FPanelMenu->setDefaultAction(onButton ? FShowFavDirItem : FAddFolderItem);
    FDelBtnItem->setEnabled(onButton);
    FShowFavDirItem->setEnabled(onButton);
    FOpenFavDirItem->setEnabled(onButton);
    FMenuButton = dirBtn;
}

void TFavoritesBar::DelBtnItemClick() {
    if (!FMenuButton) return;
    // The path is taken first because RemoveFavorite deletes the button FMenuButton points at.
    const QString path = FMenuButton->Path;
    FMenuButton = nullptr;
    RemoveFavorite(IndexOfFavorite(path));
}

void TFavoritesBar::ShowFavDirItemClick() {
    // Acts as a click on the button, so the folder is shown through DirPanelClick.
    if (FMenuButton) FMenuButton->Click();
}

void TFavoritesBar::OpenFavDirItemClick() {
    if (FMenuButton && OpenFolderHook) OpenFolderHook(FMenuButton->Path);
}

TDirBtn* TFavoritesBar::HighlightedButton() const {
    return Button(FDragIndex);
}

void TFavoritesBar::UnhighlightDragButton() {
    if (TDirBtn* b = HighlightedButton()) b->DragLeaveNotify();
}

void TFavoritesBar::BtnDropTargetDragEnter(bool& accept) {
    // No button is highlighted when a drag enters; DragOver picks one.
    FDragIndex = -1;
    accept = true;
}

void TFavoritesBar::BtnDropTargetDragOver(int x, int y, bool& accept) {
    accept = true;
    int found = -1;
    // Linear hit test on each button's geometry; the first button that contains the point wins.
    for (int i = 0; i < ButtonCount(); ++i) {
        const QWidget* b = FButtons[static_cast<std::size_t>(i)];
        // Edges included: a point on the right or bottom edge still counts.
        if (b->x() <= x && x <= b->x() + b->width() && b->y() <= y && y <= b->y() + b->height()) {
            found = i;
            break;
        }
    }
    // Outside every button the drop is refused and any highlight is removed.
    if (found < 0) {
        accept = false;
        UnhighlightDragButton();
        FDragIndex = -1;
        return;
    }
    // The highlight changes only when the pointer reaches another button, so moves inside one
    // button do nothing.
    if (found != FDragIndex) {
        UnhighlightDragButton();
        FDragIndex = found;
        FButtons[static_cast<std::size_t>(found)]->DragEnterNotify();
    }
}

void TFavoritesBar::BtnDropTargetDragLeave() {
    UnhighlightDragButton();
}

void TFavoritesBar::BtnDropTargetDragDrop(TDropEffect effect, bool& accepted) {
    accepted = false;
    if (TDirBtn* b = HighlightedButton()) {
        const QString folder = b->Path;
        // Any other effect is not accepted, and OnDropFiles is not called.
        if (effect == controls::deCopy || effect == controls::deMove) {
            // Copies, so that the hook may start a new drag or drop freely.
            const QStringList files = FBtnDropTarget->Files;
            const QStringList names = FBtnDropTarget->FileNameMap;
            if (OnDropFiles) OnDropFiles(files, names, folder, effect);
            accepted = true;
        }
    }
    // Both lists are cleared after every drop, accepted or not, so the next drag starts empty.
    FBtnDropTarget->Files.clear();
    FBtnDropTarget->FileNameMap.clear();
    UnhighlightDragButton();
}

void TFavoritesBar::mousePressEvent(QMouseEvent* event) {
    QWidget::mousePressEvent(event);
    // A press on the free area passes the bar as sender, which leaves MenuButton null.
    DirPanelMouseDown(this, event->button());
}

void TFavoritesBar::mouseDoubleClickEvent(QMouseEvent* event) {
    QWidget::mouseDoubleClickEvent(event);
    // A left double click on the bar adds the current folder; the buttons handle their own clicks.
    if (event->button() == Qt::LeftButton) AddFolderItemClick();
}

void TFavoritesBar::contextMenuEvent(QContextMenuEvent* event) {
    FPanelMenu->popup(event->globalPos());
    event->accept();
}

// The unit's routines

void CreateFavoriteButtons(TFavoritesBar* bar) {
    // Stored even when bar is null, which forgets any earlier bar.
    TheBar = bar;
    if (!bar) return;
    int x = 0;
    // Each button sits ButtonGap to the right of the one before. With widths 60 and 80, the
    // buttons land at x = 8 and x = 76.
    for (const QString& folder : std::as_const(FavoriteDirs)) {
        x += ButtonGap;
        auto* b = new TDirBtn(bar, folder);
        bar->FButtons.push_back(b);
        b->move(x, 0);
        x += b->width();
    }
}

void AddFavorite(const QString& folder) {
    // A folder that is already a favourite is ignored, and FavoriteDirs stays as it is.
    if (IndexOfFavorite(folder) >= 0) return;
    TFavoritesBar* bar = TheBar.data();
    FavoriteDirs.append(folder);
    // Without a bar the entry is kept; its button comes with the next bar.
    if (!bar) return;
    // The new button goes ButtonGap past the right edge of the last one, or at ButtonGap on an
    // empty bar.
    int x = ButtonGap;
    if (!bar->FButtons.empty()) {
        const TDirBtn* last = bar->FButtons.back();
        x = last->x() + last->width() + ButtonGap;
    }
    auto* b = new TDirBtn(bar, folder);
    bar->FButtons.push_back(b);
    b->move(x, 0);
}

void RemoveFavorite(int index) {
    if (index < 0 || index >= FavoriteDirs.size()) return;
    FavoriteDirs.removeAt(index);
    TFavoritesBar* bar = TheBar.data();
    // The entry is removed from FavoriteDirs even when there is no bar or no button at that index.
    if (!bar || index >= bar->ButtonCount()) return;
    TDirBtn* b = bar->FButtons[static_cast<std::size_t>(index)];
    const int w = b->width();
    // Pointers and indices into the button list are fixed before the delete. The menu button is
    // forgotten, and a drag index beyond the removed button moves one step left with its button.
    if (bar->FMenuButton == b) bar->FMenuButton = nullptr;
    if (bar->FDragIndex == index)
        bar->FDragIndex = -1;
    else if (bar->FDragIndex > index)
        --bar->FDragIndex;
    delete b; // leaves bar->FButtons
    // Each later button moves left by the removed width plus one gap. Removing an 80-wide button
    // at 76 moves the button at 164 to 76.
    for (int i = index; i < bar->ButtonCount(); ++i) {
        TDirBtn* right = bar->FButtons[static_cast<std::size_t>(i)];
        right->move(right->x() - w - ButtonGap, right->y());
    }
}

TFavoritesBar* FavoritesBar() {
    return TheBar.data();
}

} // namespace lumi::browser
