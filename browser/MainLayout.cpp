// The main window's frame as it is built: the panels, the tool bar (a band
// bar, or the plain tool panel where none can be made), the size buttons,
// the window's own actions and the tree's and header's popup menus, the
// wiring of the panes, the scaling to the screen and the window's bounds.
#include "browser/MainForm.h"

#include "browser/Favorites.h"
#include "browser/Options.h"
#include "browser/StatusBar.h"
#include "controls/Buttons.h"
#include "controls/DirTree.h"
#include "controls/FileListView.h"
#include "controls/FldLocEdit.h"
#include "controls/ImgGrid.h"
#include "controls/Logo.h"
#include "controls/Resources.h"
#include "controls/WebView.h"
#include "platform/Paths.h"
#include "platform/ui/CoolBar.h"

#include <QAction>
#include <QActionGroup>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QSplitter>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace lumi::browser {

using namespace controls;

namespace {

// The tree pane's width at the design size; the splitter's first size and the lower bound of
// DefaultTreeWidth.
constexpr int DesignTreeWidth = 157;
// The location box's width at the design size; it is the plain panel's fixed width and the cool
// bar band's starting width.
constexpr int DesignLocationWidth = 152;
constexpr int DesignFontCell = 13; // cell height of the design font at 96 pixels per inch
// The design em. ScaleControls keeps the ratio 11 to 13 between em and cell: at 144 pixels per
// inch the cell is 13 * 144 / 96 = 19 and the em 19 * 11 / 13 = 16.
constexpr int DesignFontEm = 11;
// Room on each side of a size button's caption.
constexpr int SizeCaptionPadding = 5;

// A window counts as reachable when at least this much of it lies on a screen.
constexpr int MinReachable = 40;

// A 7 x 4 black triangle pointing down, on the glyphs' transparent colour
// (taken from the bottom-left pixel). Seven is no multiple of four, so the
// strip stays one image.
QImage DropDownArrowGlyph() {
    // RGB32 has no alpha channel, so the background is a plain colour that the glyph users treat
    // as transparent.
    QImage arrow(7, 4, QImage::Format_RGB32);
    arrow.fill(QColor(0x80, 0x80, 0x00));
    // Row r paints columns r to 6 - r, giving 7, 5, 3 and 1 black pixels: a triangle that narrows
    // downward.
    for (int row = 0; row < 4; ++row)
        for (int x = row; x < 7 - row; ++x)
            arrow.setPixel(x, row, qRgb(0, 0, 0));
    return arrow;
}

// Makes a new button, or takes the one given (a subclass, for example). Either way the button is
// reparented, made flat and fixed at the given width and 22 pixels high. It returns the same
// pointer, so the caller can cast it back to the type it passed in.
TBtn* MakeButton(QWidget* parent, int width, TBtn* button = nullptr) {
    if (!button) button = new TBtn(parent);
    button->setParent(parent);
    button->SetFlat(true);
    button->setFixedSize(width, 22);
    return button;
}

// A 2-pixel sunken vertical line, as high as the buttons, that separates groups in the tool strip.
QFrame* MakeBevel(QWidget* parent) {
    auto* bevel = new QFrame(parent);
    bevel->setFrameShape(QFrame::VLine);
    bevel->setFrameShadow(QFrame::Sunken);
    bevel->setFixedSize(2, 22);
    return bevel;
}

} // namespace

// Builds the central column from top to bottom: tool panel, a 3-pixel spacer, the tree and list
// splitter, then the status bar. The wiring comes last, because it dereferences the tree, list,
// status bar and size buttons made above.
void TMainForm::CreateControls() {
    setObjectName(QStringLiteral("MainForm"));
    setWindowTitle(QStringLiteral("Lumiscope"));
    // Design size and position; ApplyBounds may replace them later.
    resize(646, 435);
    move(255, 120);
    setMenuBar(new QMenuBar(this));

    auto* client = new QWidget(this);
    auto* column = new QVBoxLayout(client);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    setCentralWidget(client);

    CreateToolPanel(client);
    column->addWidget(ToolPanel);

    Panel1 = new QWidget(client);
    Panel1->setFixedHeight(3);
    column->addWidget(Panel1);

    MainPanel = new QSplitter(Qt::Horizontal, client);
    MainPanel->setHandleWidth(4);
    // Together with the panes' 75-pixel minimum widths, this keeps either pane from being dragged
    // down to nothing.
    MainPanel->setChildrenCollapsible(false);
    CreateTreePanel();
    CreateListPanel();
    MainPanel->addWidget(TreePanel);
    MainPanel->addWidget(ListPanel);
    MainPanel->setStretchFactor(0, 0);
    // Only the list pane stretches, so resizing the window leaves the tree's width alone.
    MainPanel->setStretchFactor(1, 1);
    // For the design width 646 this gives 157 for the tree and 489 for the list.
    MainPanel->setSizes({DesignTreeWidth, 646 - DesignTreeWidth});
    column->addWidget(MainPanel, 1);

    StatusBar = new TStatusBar({161, 248, 50}, client);
    // At least 21 pixels, or the font's height plus 6 if that is more: a 17-pixel font gives 23.
    StatusBar->setFixedHeight(std::max(21, StatusBar->fontMetrics().height() + 6));
    column->addWidget(StatusBar);

    // The size panel belongs to the window and not to the column; LayoutSizeButtons gives its
    // buttons their final geometry.
    CreateSizePanel();
    // The favourites bar; its buttons are made when the window is shown.
    DirPanel = new TFavoritesBar(this);

    // The window uses the folder pane's monitor rather than keeping one of its own.
    DirMonitor = FFolders->DirMonitor;

    ConnectControls();
    ConnectBrowsePane();
}

// A raised 30-pixel strip: the location box, a 2-pixel gap, the button strip and the 38-pixel logo
// box. It stays the tool bar when BuildToolbar can make no cool bar; otherwise it is hidden and
// its parts move into bands.
void TMainForm::CreateToolPanel(QWidget* client) {
    ToolPanel = new QFrame(client);
    ToolPanel->setFrameStyle(QFrame::Panel | QFrame::Raised);
    ToolPanel->setFixedHeight(30);
    auto* toolRow = new QHBoxLayout(ToolPanel);
    toolRow->setContentsMargins(1, 1, 1, 1);
    toolRow->setSpacing(0);

    LocationPanel = new QFrame(ToolPanel);
    LocationPanel->setFixedWidth(DesignLocationWidth);
    auto* locationBox = new QHBoxLayout(LocationPanel);
    locationBox->setContentsMargins(3, 3, 3, 3);
    // The folder pane creates the location box; this panel only hosts it.
    DirEdit = FFolders->CreateLocationBox(LocationPanel);
    locationBox->addWidget(DirEdit);
    toolRow->addWidget(LocationPanel);

    Splitter1 = new QFrame(ToolPanel);
    Splitter1->setFixedWidth(2);
    toolRow->addWidget(Splitter1);

    CreateToolButtons();
    // Stretch 1 gives the button strip all the width left between the location box and the logo.
    toolRow->addWidget(Toolbar, 1);

    LogoPanel = new QFrame(ToolPanel);
    LogoPanel->setFixedWidth(38);
    LogoPanel->setFrameStyle(QFrame::Box | QFrame::Plain);
    // With auto-fill on, the black Window colour paints the whole box, so the logo sits on black.
    LogoPanel->setAutoFillBackground(true);
    QPalette black = LogoPanel->palette();
    black.setColor(QPalette::Window, Qt::black);
    LogoPanel->setPalette(black);
    auto* logoBox = new QHBoxLayout(LogoPanel);
    logoBox->setContentsMargins(2, 1, 2, 1);
    Logo = new TLogo(LogoPanel);
    Logo->setFixedSize(TLogo::LogoWidth, TLogo::LogoHeight);
    logoBox->addWidget(Logo);
    toolRow->addWidget(LogoPanel);
}

// Lays the buttons out left to right: navigation, file commands, view modes, with a bevel after
// each group. The strip's own stretch keeps them packed to the left.
void TMainForm::CreateToolButtons() {
    Toolbar = new QWidget(ToolPanel);
    auto* buttons = new QHBoxLayout(Toolbar);
    buttons->setContentsMargins(2, 1, 2, 1);
    buttons->setSpacing(0);
    BackBtn = MakeButton(Toolbar, 23);
    // MakeButton returns the button it was given, so the cast gets back the drop-down type.
    BackHistBtn = static_cast<TDropDnBtn*>(MakeButton(Toolbar, 13, new TDropDnBtn(Toolbar)));
    ForwBtn = MakeButton(Toolbar, 23);
    ForwHistBtn = static_cast<TDropDnBtn*>(MakeButton(Toolbar, 13, new TDropDnBtn(Toolbar)));
    UpDirBtn = MakeButton(Toolbar, 23);
    ViewBtn = MakeButton(Toolbar, 23);
    SlideShowBtn = MakeButton(Toolbar, 23);
    DelBtn = MakeButton(Toolbar, 23);
    PropBtn = MakeButton(Toolbar, 23);
    ListeBtn = MakeButton(Toolbar, 23);
    DetailsBtn = MakeButton(Toolbar, 23);
    ThumbBtn = MakeButton(Toolbar, 23);
    // The three view-mode buttons share group 1; the size buttons use group 2.
    for (TBtn* b : {ListeBtn, DetailsBtn, ThumbBtn})
        b->SetGroupIndex(1);
    for (QWidget* w : std::initializer_list<QWidget*>{
             BackBtn, BackHistBtn, ForwBtn, ForwHistBtn, UpDirBtn, MakeBevel(Toolbar), ViewBtn, SlideShowBtn,
             DelBtn, PropBtn, MakeBevel(Toolbar), ListeBtn, DetailsBtn, ThumbBtn, MakeBevel(Toolbar)})
        buttons->addWidget(w);
    buttons->addStretch(1);
    // No history yet.
    for (TBtn* b : std::initializer_list<TBtn*>{BackBtn, BackHistBtn, ForwBtn, ForwHistBtn})
        b->setEnabled(false);
}

void TMainForm::CreateTreePanel() {
    // A sunken frame with a 20-pixel caption label on top of the tree that the folder pane
    // creates.
    TreePanel = new QFrame(MainPanel);
    TreePanel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    TreePanel->setMinimumWidth(75);
    auto* treeColumn = new QVBoxLayout(TreePanel);
    treeColumn->setContentsMargins(1, 1, 1, 1);
    treeColumn->setSpacing(0);
    TreeDescript = new QLabel(TreePanel);
    TreeDescript->setFixedHeight(20);
    TreeDescript->setFrameStyle(QFrame::Panel | QFrame::Raised);
    treeColumn->addWidget(TreeDescript);
    DirTree = FFolders->CreateTree(TreePanel);
    treeColumn->addWidget(DirTree);
}

void TMainForm::CreateListPanel() {
    // The header label asks for a custom context menu; CreateActions opens the size menu from it.
    ListPanel = new QWidget(MainPanel);
    ListPanel->setMinimumWidth(75);
    auto* listColumn = new QVBoxLayout(ListPanel);
    listColumn->setContentsMargins(0, 0, 0, 0);
    listColumn->setSpacing(0);
    ListDescript = new QLabel(ListPanel);
    ListDescript->setFixedHeight(19);
    ListDescript->setFrameStyle(QFrame::Panel | QFrame::Raised);
    ListDescript->setContextMenuPolicy(Qt::CustomContextMenu);
    listColumn->addWidget(ListDescript);
    Pages = FBrowse->CreatePages(ListPanel);
    // The window keeps plain pointers into the browse pane's views; ThumbCtrl stays owned by the
    // browse pane's smart pointer.
    FileList = FBrowse->FileList;
    ImgGrid = FBrowse->ImgGrid;
    ThumbCtrl = FBrowse->ThumbCtrl.get();
    listColumn->addWidget(Pages, 1);
}

void TMainForm::CreateSizePanel() {
    // Five 49 x 16 buttons side by side make the panel's 245 x 16.
    SizePanel = new QWidget(this);
    SizePanel->resize(245, 16);
    static const char* const sizeCaptions[5] = {"64 x 64", "96 x 96", "156x156", "288x288", "400x400"};
    for (int i = 0; i < 5; ++i) {
        auto* b = new TBtn(SizePanel);
        b->SetFlat(true);
        b->SetGroupIndex(2);
        b->SetCaption(QString::fromLatin1(sizeCaptions[i]));
        b->setGeometry(i * 49, 0, 49, 16);
        // Tags 1 to 5 match the size menu's items, so both reach SSB1Click with the same number
        // for the same size.
        b->setProperty("tag", i + 1);
        SSB[static_cast<std::size_t>(i)] = b;
    }
}

// The frame's controls report to the window's handlers; the views' own
// events are wired with the views (CreateViews).
void TMainForm::ConnectControls() {
    for (TBtn* b : SSB)
        b->OnClick = [this](TBtn* sender) { SSB1Click(sender); };
    // Adding a favourite takes the tree's current folder; choosing one moves the tree there.
    DirPanel->CurrentFolder = [this] { return DirTree->GetDirectory(); };
    DirPanel->OnSelectFolder = [this](const QString& folder) { DirTree->SetDirectory(folder); };
    ConnectFolderPane();

    // The list passes itself and the new item; only the item is forwarded.
    FileList->OnFocusedItemChange = [this](TJPEGFileListView*, TFileListItem* item) {
        FileListFocusedItemChange(item);
    };
    DirTree->OnNameChange = [this](QObject*) { DirTreeNameChange(); };
    // A large folder takes a while: the status shows how far the reading is.
    FileList->OnReadProgress = [this](TJPEGFileListView*, std::size_t read) {
        // The count is the number of entries read so far, shown in the first status panel.
        StatusBar->SetPanelText(0, QStringLiteral("Reading directory... %1 entries").arg(read));
    };

    BackBtn->OnClick = [this](TBtn*) { BackBtnClick(); };
    ForwBtn->OnClick = [this](TBtn*) { ForwBtnClick(); };
    UpDirBtn->OnClick = [this](TBtn*) { UpDirBtnClick(); };
    // Both history buttons use one handler, which is given the button that was pressed.
    BackHistBtn->BeforeClick = [this](TBtn* b) { BackHistBtnBeforeClick(b); };
    ForwHistBtn->BeforeClick = [this](TBtn* b) { BackHistBtnBeforeClick(b); };
    ListeBtn->OnClick = [this](TBtn*) { ListeClick(); };
    DetailsBtn->OnClick = [this](TBtn*) { DetailsClick(); };
    ThumbBtn->OnClick = [this](TBtn*) { VorschaubilderClick(); };
}

// Connects the folder pane to the window and the browse pane. A change updates the caption and
// leaves thumbnail mode, reading goes to the browse pane with the pane's completion callback, and
// the shown count goes back to the browse pane.
void TMainForm::ConnectFolderPane() {
    FFolders->OnStatus = [this](const QString& text) { StatusBar->SetPanelText(0, text); };
    FFolders->OnFolderChanging = [this](const QString& folder) {
        UpdateCaption(folder);
        FBrowse->LeaveThumbs();
    };
    // The list reads on a worker and fills as the names arrive; the pane
    // drops the end of a read that a later folder change superseded.
    FFolders->ReadFolder = [this](const QString& folder, std::function<void(int)> done) {
        // The completion callback is moved into the browse pane, which calls it when it finishes.
        FBrowse->ReadFolder(folder, std::move(done));
    };
    FFolders->OnFolderShown = [this](int n) {
        FBrowse->FolderShown(n);
        // The preview pane follows the folder only while it exists and is visible; it also learns
        // whether the folder is a drive root.
        if (WebView && !WebView->isHidden()) WebView->SetFolder(CurDir, platform::IsDriveRoot(CurDir));
    };
    // The browse pane's result goes straight back to the folder pane.
    FFolders->RereadFolder = [this] { return FBrowse->RereadFolder(); };
    FFolders->OnFolderReread = [this](int n) { FBrowse->FolderReread(n); };
}

// Each action is added to the window, so its shortcut works even while no menu holds it.
// CreateMenus later puts these same actions into menus and radio groups, so this must run first.
// It also needs DirTree and ListDescript, so it runs after CreateControls.
void TMainForm::CreateActions() {
    auto action = [this](const char* text, auto handler, bool checkable = false) {
        auto* a = new QAction(QString::fromUtf8(text), this);
        a->setCheckable(checkable);
        connect(a, &QAction::triggered, this, handler);
        addAction(a);
        return a;
    };
    RefreshItem = action("&Refresh", &TMainForm::RefreshItemClick);
    RefreshItem->setShortcut(QKeySequence(Qt::Key_F5));
    // F5 works anywhere in the window, not just in the focused view.
    RefreshItem->setShortcutContext(Qt::WindowShortcut);
    UpDirItem = action("&Upper Directory", &TMainForm::UpDirBtnClick);
    GoBackItem = action("&Back", &TMainForm::BackBtnClick);
    GoForwItem = action("&Forward", &TMainForm::ForwBtnClick);
    // Disabled like the history buttons until there is history.
    GoBackItem->setEnabled(false);
    GoForwItem->setEnabled(false);
    GotoStartItem = action("&Start Folder", &TMainForm::GotoStartItemClick);
    ShowDesktopItem = action("Desktop", &TMainForm::ShowDesktopItemClick);
    ShowPersonalItem = action("&Personal Folder", &TMainForm::ShowPersonalItemClick);
    ToolbarItem = action("Tool &Bar", &TMainForm::ToolbarItemClick, true);
    DescriptItem = action("&Description Bar", &TMainForm::DescriptItemClick, true);
    StatusBarItem = action("St&atus Bar", &TMainForm::StatusBarItemClick, true);
    Liste = action("&List", &TMainForm::ListeClick, true);
    Details = action("Re&port", &TMainForm::DetailsClick, true);
    Vorschaubilder = action("T&humbnails", &TMainForm::VorschaubilderClick, true);
    ShowNamesItem = action("Show &filenames", &TMainForm::ShowNamesItemClick, true);
    // Exclusive, so checking one sort order unchecks the others.
    SortGroup = new QActionGroup(this);
    SortGroup->setExclusive(true);
    // Each pair holds the address of the member to fill and the caption. The loop stores each new
    // action through that address.
    for (auto [field, text] : {std::pair<QAction**, const char*>{&NameSortItem, "By &Name"},
                               {&SizeSortItem, "By &Size"},
                               {&TimeSortItem, "By &Time"}}) {
        QAction* a = new QAction(QString::fromUtf8(text), this);
        a->setCheckable(true);
        SortGroup->addAction(a);
        // All three orders share one handler, which receives the chosen action.
        connect(a, &QAction::triggered, this, [this, a] { NameSortItemClick(a); });
        addAction(a);
        *field = a;
    }
    // Sorting by name is checked at start.
    NameSortItem->setChecked(true);
    ShowWebViewItem = action("&Preview pane", &TMainForm::ShowWebViewItemClick, true);

    TreePopupMenu = new QMenu(this);
    ShowDirItem = TreePopupMenu->addAction(QStringLiteral("&View"), this, &TMainForm::ShowDirItemClick);
    // Qt usually shows a menu's default action in bold.
    TreePopupMenu->setDefaultAction(ShowDirItem);
    OpenDirItem = TreePopupMenu->addAction(QStringLiteral("&Open"), this, &TMainForm::OpenDirItemClick);
    TreePopupMenu->addSeparator();
    MkSubDirItem =
        TreePopupMenu->addAction(QStringLiteral("&Make Directory"), this, &TMainForm::MkSubDirItemClick);
    TreePopupMenu->addSeparator();
    RenDirItem = TreePopupMenu->addAction(QStringLiteral("&Rename"), this, &TMainForm::RenDirItemClick);
    DelDirItem = TreePopupMenu->addAction(QStringLiteral("&Delete"), this, &TMainForm::DelDirItemClick);
    RefreshSubDirItem =
        TreePopupMenu->addAction(QStringLiteral("Re&fresh"), this, &TMainForm::RefreshSubDirItemClick);
    // exec, not popup: the tree shows the node as a drop target while its menu is open.
    connect(DirTree, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& pos) { TreePopupMenu->exec(DirTree->viewport()->mapToGlobal(pos)); });

    // Five checkable items tagged 1 to 5, the same tags as the size buttons, each passing itself
    // to SSB1Click.
    SizeMenu = new QMenu(this);
    static const char* const sizeItems[5] = {"&1-Mini", "&2-Small", "&3-Medium", "&4-Large", "&5-Maxi"};
    for (int i = 0; i < 5; ++i) {
        QAction* a = SizeMenu->addAction(QString::fromUtf8(sizeItems[i]));
        a->setCheckable(true);
        a->setProperty("tag", i + 1);
        connect(a, &QAction::triggered, this, [this, a] { SSB1Click(a); });
        SizeItems[static_cast<std::size_t>(i)] = a;
    }
    // A plain label, so its own coordinates map straight to the screen.
    connect(ListDescript, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& pos) { SizeMenu->popup(ListDescript->mapToGlobal(pos)); });
}

// ---------------------------------------------------------------- creation

void TMainForm::ScaleControls(int pixelsPerInch) {
    // At 96 pixels per inch, or with no usable value, the design metrics apply as they are: a
    // 13-pixel cell and an 11-pixel em.
    if (pixelsPerInch == 96 || pixelsPerInch <= 0) {
        FFontHeight = DesignFontCell;
        QFont f = font();
        f.setPixelSize(DesignFontEm);
        setFont(f);
        return;
    }
    // Integer scaling: at 120 pixels per inch the cell is 13 * 120 / 96 = 16 and the em 16 * 11 /
    // 13 = 13. The max keeps the size at least 1.
    FFontHeight = DesignFontCell * pixelsPerInch / 96;
    QFont f = font();
    // Qt sizes a font by its em; the cell is the em plus the internal leading.
    f.setPixelSize(std::max(1, FFontHeight * DesignFontEm / DesignFontCell));
    setFont(f);
}

// Splits a strip into its left half as the normal glyph and its right half as the cold glyph. With
// an odd width the right half gets the extra column: 33 gives 16 and 17.
void TMainForm::MakeTwoStateGlyph(TBtn* button, const QImage& source) {
    const int half = source.width() / 2;
    button->SetGlyph(source.copy(0, 0, half, source.height()));
    button->SetColdGlyph(source.copy(half, 0, source.width() - half, source.height()));
}

// Loads the button glyphs, then builds a cool bar with three bands, or falls back to the plain
// tool panel. It also restores the band order, row breaks and widths saved in the settings.
void TMainForm::BuildToolbar() {
    // The program carries one set of 16-colour glyphs; it serves every
    // display depth.
    auto resource = [](const char* name) {
        try {
            return LoadBitmapResource(QString::fromLatin1(name));
        } catch (const EResNotFound&) {
            // A glyph the resources lack becomes a null image, and set leaves that button as it
            // was.
            return QImage();
        }
    };
    auto set = [&](TBtn* b, const char* glyph, const char* cold) {
        if (glyph) {
            const QImage g = resource(glyph);
            if (!g.isNull()) b->SetGlyph(g);
        }
        if (cold) {
            const QImage c = resource(cold);
            if (!c.isNull()) b->SetColdGlyph(c);
        }
    };
    set(BackBtn, "BK", "BKC");
    set(ForwBtn, "FW", "FWC");
    set(UpDirBtn, "UD", "UDC");
    set(ViewBtn, nullptr, "VC");
    set(SlideShowBtn, nullptr, "VSC");
    // These two glyphs are two-state strips, cut in half by MakeTwoStateGlyph.
    for (auto [b, name] : {std::pair<TBtn*, const char*>{DelBtn, "DEL"}, {PropBtn, "PP"}}) {
        const QImage g = resource(name);
        if (!g.isNull()) MakeTwoStateGlyph(b, g);
    }
    // Without a glyph of their own, the view and slide-show buttons would
    // show nothing under the mouse.
    set(ViewBtn, "V", nullptr);
    set(SlideShowBtn, "VS", nullptr);
    set(ListeBtn, "LIST", nullptr);
    set(DetailsBtn, "DETAILS", nullptr);
    set(ThumbBtn, "THUMBS", nullptr);
    // The history buttons show a down arrow; drawn in black so that the
    // disabled state embosses it like every other glyph.
    for (TBtn* b : {static_cast<TBtn*>(BackHistBtn), static_cast<TBtn*>(ForwHistBtn)})
        b->SetGlyph(DropDownArrowGlyph());

    // The first saved band is read before the branch: the plain panel uses only its width.
    const TBandLayout saved0 = UnpackBand(Settings.Bars[0]);
    if (!CoolBarAvailable()) {
        CoolBar = nullptr;
        ToolbarHost = ToolPanel;
        // Saved widths under 20 are ignored, and the design width stays.
        if (saved0.Width >= 20) LocationPanel->setFixedWidth(saved0.Width);
        return;
    }
    CoolBar = new platform::TCoolBar(centralWidget());
    ToolbarHost = CoolBar;
    // The cool bar goes to the top of the central column, above the tool panel that is hidden
    // below.
    static_cast<QVBoxLayout*>(centralWidget()->layout())->insertWidget(0, CoolBar);
    // The band's width is the panel's width now.
    LocationPanel->setMinimumWidth(0);
    LocationPanel->setMaximumWidth(QWIDGETSIZE_MAX);
    Toolbar->resize(400, Toolbar->height());
    CoolBar->AddBand(LocationPanel, DesignLocationWidth);
    CoolBar->AddBand(Toolbar, 400);
    CoolBar->AddBand(LogoPanel, 38);
    ToolPanel->hide();
    // The location band is the location box's height plus 9 pixels high.
    CoolBar->SetBandMinHeight(0, DirEdit->height() + 3 + 6);
    CoolBar->SetBandWidth(0, DesignLocationWidth);
    CoolBar->SetBandMinHeight(1, 26);
    CoolBar->SetBandMinHeight(2, 26);
    CoolBar->SetBandMinWidth(2, 38);
    CoolBar->SetBandWidth(2, 38);
    // The logo band keeps its 38 pixels.
    CoolBar->SetBandFixedSize(2, true);

    // Maps a band's control back to the code stored in the settings; any other control gives 0.
    auto code = [this](const QWidget* c) -> std::uint8_t {
        if (c == LocationPanel) return bcLocation;
        if (c == Toolbar) return bcToolbar;
        if (c == LogoPanel) return bcLogo;
        return 0;
    };
    // A zero code in the first slot means nothing was saved. Otherwise slot i moves the band with
    // that code to position i, then applies its break and width. With saved codes toolbar,
    // location, logo: slot 0 moves the toolbar band to 0, and slot 1 finds the location band at 1.
    // A slot with an out-of-range code is skipped.
    if (saved0.Control != 0) {
        for (int i = 0; i < 3; ++i) {
            const TBandLayout saved = UnpackBand(Settings.Bars[static_cast<std::size_t>(i)]);
            if (saved.Control < bcLocation || saved.Control > bcLogo) continue;
            for (int k = 0; k < CoolBar->BandCount(); ++k)
                if (code(CoolBar->Band(k).Control) == saved.Control) {
                    CoolBar->MoveBand(k, i);
                    break;
                }
            CoolBar->SetBandBreak(i, saved.Break);
            CoolBar->SetBandWidth(i, saved.Width);
        }
    } else {
        // Default layout: all bands on one row.
        CoolBar->SetBandBreak(0, false);
        CoolBar->SetBandBreak(1, false);
    }
    // Pinned to the bands' height, and pinned again whenever the bands change, so the column grows
    // or shrinks as bands wrap onto more rows.
    CoolBar->setFixedHeight(CoolBar->sizeHint().height());
    connect(CoolBar, &platform::TCoolBar::LayoutChanged, this,
            [this] { CoolBar->setFixedHeight(CoolBar->sizeHint().height()); });
}

void TMainForm::ApplyBounds() {
    QScreen* screen = QGuiApplication::primaryScreen();
    // With no primary screen, a 1024 x 768 area stands in for its size checks.
    const QRect screenRect = screen ? screen->geometry() : QRect(0, 0, 1024, 768);
    if (Settings.Maximized) setWindowState(windowState() | Qt::WindowMaximized);
    // A maximized window keeps whatever size the platform gives it.
    if (isMaximized()) return;
    // No saved bounds when either corner is -1 or both equal the defaults.
    const bool none = Settings.TopLeft.x() == -1 || Settings.BottomRight.x() == -1 ||
                      (Settings.TopLeft == DefaultTopLeft && Settings.BottomRight == DefaultBottomRight);
    if (none && screen) {
        // A first start: the design size is a postage stamp on today's
        // screens, so take a share of the free area, centred.
        const QRect avail = screen->availableGeometry();
        // Three quarters of the free area, centred: 1920 x 1040 gives 1440 x 780.
        const QSize size(avail.width() * 3 / 4, avail.height() * 3 / 4);
        resize(size);
        move(avail.center() - QPoint(size.width() / 2, size.height() / 2));
        return;
    }
    if (!none) {
        move(Settings.TopLeft);
        // Size from the two corners, at least 1 x 1.
        resize(std::max(Settings.BottomRight.x() - Settings.TopLeft.x(), 1),
               std::max(Settings.BottomRight.y() - Settings.TopLeft.y(), 1));
    }
    // Taller or wider than the primary screen in either direction fills that whole screen from the
    // origin.
    if (height() > screenRect.height() || width() > screenRect.width()) {
        move(0, 0);
        resize(screenRect.size());
        return;
    }
    // Bounds saved on a screen that is gone would open the window where
    // nobody can reach it: pull them into the available area.
    const QRect r(pos(), size());
    bool reachable = false;
    for (QScreen* s : QGuiApplication::screens()) {
        const QRect seen = r.intersected(s->availableGeometry());
        if (seen.width() >= std::min(MinReachable, r.width()) &&
            seen.height() >= std::min(MinReachable, r.height()))
            reachable = true;
    }
    if (!reachable && screen) {
        const QRect avail = screen->availableGeometry();
        // The max keeps the range valid when the window is wider than the area, so it then sits at
        // the left edge. With an area 0 to 1919, width 800 and left 2500, x becomes 1120. Only the
        // primary screen is used.
        const int x =
            std::clamp(r.left(), avail.left(), std::max(avail.left(), avail.right() + 1 - r.width()));
        const int y =
            std::clamp(r.top(), avail.top(), std::max(avail.top(), avail.bottom() + 1 - r.height()));
        move(x, y);
    }
}

void TMainForm::LayoutSizeButtons() {
    // One width for all five, from the widest caption in the font they
    // paint with, so no caption runs into its neighbour.
    int w = 0;
    // Measures with each button's own font, so the width matches what is painted.
    for (TBtn* b : SSB)
        w = std::max(w, b->fontMetrics().horizontalAdvance(b->Caption()));
    w += 2 * SizeCaptionPadding;
    // Height is the status bar's less 5, at least 16. A widest caption of 45 pixels gives buttons
    // 55 wide and a 275-pixel panel.
    const int h = std::max(16, StatusBar->height() - 5);
    for (int i = 0; i < 5; ++i)
        SSB[static_cast<std::size_t>(i)]->setGeometry(i * w, 0, w, h);
    SizePanel->resize(5 * w, h);
}

void TMainForm::StatusBarResize() {
    // Only while the favourites bar sits in the status bar: it takes the width left after the
    // first two panels, less 20, and never less than zero.
    if (DirPanel->parentWidget() == StatusBar)
        DirPanel->resize(
            std::max(0, StatusBar->width() - StatusBar->PanelWidth(0) - StatusBar->PanelWidth(1) - 20),
            DirPanel->height());
}

int TMainForm::DefaultTreeWidth() const {
    // Room for a folder name of about 25 characters a few levels down,
    // but never more than a third of the window.
    const QFontMetrics metrics(DirTree->font());
    // With an average character of 7, indentation 20, icon 16 and frame 1, this is 175 + 60 + 16 +
    // 2 + 8 = 261. A 900-pixel window allows up to 300, so the result is 261; at 600 it is capped
    // at 200. It is never under 157.
    const int wanted = 25 * metrics.averageCharWidth() + 3 * DirTree->indentation() +
                       DirTree->iconSize().width() + 2 * TreePanel->frameWidth() + 8;
    return std::max(DesignTreeWidth, std::min(wanted, width() / 3));
}

int TMainForm::TreePanelWidth() const {
    const QList<int> sizes = MainPanel->sizes();
    // The live splitter width while the splitter is shown; otherwise the stored FTreeWidth.
    if (MainPanel->isVisible() && !sizes.isEmpty()) return sizes.first();
    return FTreeWidth;
}

} // namespace lumi::browser
