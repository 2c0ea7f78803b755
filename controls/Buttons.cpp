// Flat tool buttons and their glyph machinery. Every state image is built
// once from the glyph strip and kept masked in a list shared by all glyphs of
// the same size; buttons paint themselves from those images, so hot tracking
// and group changes cost a repaint and nothing more.
#include "controls/Buttons.h"

#include <QApplication>
#include <QCursor>
#include <QEnterEvent>
#include <QKeySequence>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QShortcutEvent>
#include <qdrawutil.h>

#include <algorithm>

namespace lumi::controls {

namespace {

// The first TButtonGlyph creates the cache, and the last one frees it once the cache is empty.
// GButtonCount counts live TBtn objects, so the shared pattern is cleared when the last button
// goes.
std::unique_ptr<TGlyphCache> GGlyphCache;
int GButtonCount = 0;

// The checkerboard behind a button held down in a group. It is shared by all
// buttons and remade when the button colours it was made with change.
struct TPattern {
    QImage Image;
    QRgb Face = 0;
    QRgb Highlight = 0;
};
TPattern GPattern;

// These are compared as exact ARGB values against the strip's pixels, so a pixel matches only if
// it is also fully opaque.
constexpr QRgb White = 0xFFFFFFFF;
constexpr QRgb Grey = 0xFF808080;
constexpr QRgb Black = 0xFF000000;
// A new glyph's transparent colour (olive) until a bitmap gives its own.
constexpr QRgb InitialTransparentColor = 0xFF808000;

QRgb Face(const QPalette& p) {
    return p.color(QPalette::Button).rgba();
}
QRgb Highlight(const QPalette& p) {
    return p.color(QPalette::Light).rgba();
}
QRgb Shadow(const QPalette& p) {
    return p.color(QPalette::Dark).rgba();
}

const QImage& PatternImage(const QPalette& palette) {
    const QRgb face = Face(palette);
    const QRgb highlight = Highlight(palette);
    // The pattern is rebuilt only when it is missing or was made with other face or highlight
    // colours, so a palette change shows on the next paint.
    if (GPattern.Image.isNull() || GPattern.Face != face || GPattern.Highlight != highlight) {
        QImage img(8, 8, QImage::Format_ARGB32);
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x)
                img.setPixel(x, y, (x % 2) == (y % 2) ? highlight : face);
        GPattern = {img, face, highlight};
    }
    return GPattern.Image;
}

// The enum value is both the index into FIndexs and the state's column in the glyph strip.
int StatePosition(TButtonState state) {
    return static_cast<int>(state);
}

} // namespace

// ---------------------------------------------------------------- TGlyphList

TGlyphList::TGlyphList(int width, int height) : FWidth(width), FHeight(height) {}

// Pixels exactly equal to maskColor become fully transparent. The image then goes into the first
// free slot, so indexes already held by other glyphs never move. For example, with slots {used,
// free, used} it goes to 1, and the vectors grow only when every slot is taken.
int TGlyphList::AddMasked(const QImage& image, QRgb maskColor) {
    QImage masked = image.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < masked.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(masked.scanLine(y));
        for (int x = 0; x < masked.width(); ++x)
            if (row[x] == maskColor) row[x] = 0;
    }
    int slot = 0;
    while (slot < static_cast<int>(FUsed.size()) && FUsed[static_cast<std::size_t>(slot)])
        ++slot;
    if (slot == static_cast<int>(FUsed.size())) {
        FUsed.push_back(false);
        FImages.emplace_back();
    }
    FImages[static_cast<std::size_t>(slot)] = masked;
    FUsed[static_cast<std::size_t>(slot)] = true;
    ++FCount;
    return slot;
}

// An invalid or already freed index is ignored, so deleting twice does not lower FCount twice. The
// vectors never shrink; the freed slot is reused by the next AddMasked.
void TGlyphList::Delete(int index) {
    if (index < 0 || index >= static_cast<int>(FUsed.size()) || !FUsed[static_cast<std::size_t>(index)])
        return;
    FUsed[static_cast<std::size_t>(index)] = false;
    FImages[static_cast<std::size_t>(index)] = QImage();
    --FCount;
}

// An index out of range gives a shared null image; a freed slot in range also gives a null image.
const QImage& TGlyphList::Image(int index) const {
    static const QImage none;
    if (index < 0 || index >= static_cast<int>(FImages.size())) return none;
    return FImages[static_cast<std::size_t>(index)];
}

// --------------------------------------------------------------- TGlyphCache

TGlyphList* TGlyphCache::GetList(int width, int height) {
    // Lists are matched only by exact size, newest first; a size with no list gets a new one.
    for (auto it = FGlyphLists.rbegin(); it != FGlyphLists.rend(); ++it)
        if ((*it)->Width() == width && (*it)->Height() == height) return it->get();
    FGlyphLists.push_back(std::make_unique<TGlyphList>(width, height));
    return FGlyphLists.back().get();
}

void TGlyphCache::ReturnList(TGlyphList* list) {
    // Only a list that no longer holds images is erased, which destroys it; a list still used by
    // other glyphs stays.
    if (!list || list->Count() != 0) return;
    for (auto it = FGlyphLists.begin(); it != FGlyphLists.end(); ++it)
        if (it->get() == list) {
            FGlyphLists.erase(it);
            return;
        }
}

TGlyphCache* GlyphCache() {
    return GGlyphCache.get();
}

// -------------------------------------------------------------- TButtonGlyph

TButtonGlyph::TButtonGlyph() : FTransparentColor(InitialTransparentColor) {
    if (!GGlyphCache) GGlyphCache = std::make_unique<TGlyphCache>();
}

TButtonGlyph::~TButtonGlyph() {
    Invalidate();
    // The last glyph frees the cache only when no list is left in it.
    if (GGlyphCache && GGlyphCache->Empty()) GGlyphCache.reset();
}

void TButtonGlyph::SetGlyph(const QImage& glyph) {
    Invalidate();
    FOriginal = glyph;
    GlyphChanged();
    // The image count is guessed only when the width is an exact multiple of the height. For
    // example, a 64×16 strip gives 4. A count above MaxNumGlyphs falls back to 1, and a width that
    // is not a multiple keeps the previous count.
    if (!FOriginal.isNull() && FOriginal.height() > 0 && FOriginal.width() % FOriginal.height() == 0) {
        int count = FOriginal.width() / FOriginal.height();
        if (count > MaxNumGlyphs) count = 1;
        SetNumGlyphs(count);
    }
}

void TButtonGlyph::GlyphChanged() {
    // The transparent colour is taken from the bottom-left pixel of the whole strip.
    if (!FOriginal.isNull() && FOriginal.height() > 0 && FOriginal.width() > 0)
        FTransparentColor = FOriginal.pixel(0, FOriginal.height() - 1);
    Invalidate();
    if (OnChange) OnChange();
}

void TButtonGlyph::SetNumGlyphs(int value) {
    // A count of zero or below is ignored, so every division by FNumGlyphs has a positive divisor.
    if (value > 0 && value != FNumGlyphs) {
        Invalidate();
        FNumGlyphs = value;
        if (OnChange) OnChange();
    }
}

void TButtonGlyph::Invalidate() {
    // Each built state image is given back to the shared list and its slot is reset to -1, so the
    // next CreateButtonGlyph rebuilds it. The list is then offered back to the cache, which drops
    // it only if it is empty.
    for (int& index : FIndexs) {
        if (index != -1 && FGlyphList) FGlyphList->Delete(index);
        index = -1;
    }
    if (FGlyphList && GGlyphCache) GGlyphCache->ReturnList(FGlyphList);
    FGlyphList = nullptr;
}

int TButtonGlyph::CreateButtonGlyph(TButtonState state, const QPalette& palette) {
    // A strip with fewer than three images has no down image, so the down state shares the up
    // state's image and its slot.
    if (state == bsDown && FNumGlyphs < 3) state = bsUp;
    int& slot = FIndexs[StatePosition(state)];
    // A built image is reused until Invalidate, which is why images made with old colours must be
    // invalidated before rebuilding.
    if (slot != -1) return slot;
    if (FOriginal.isNull() || FOriginal.width() == 0 || FOriginal.height() == 0) return -1;
    // For example, a 64×16 strip with 4 images gives 16×16 images. The glyph joins the cache's
    // 16×16 list, which it shares with every other glyph of that size.
    const int iw = FOriginal.width() / FNumGlyphs;
    const int ih = FOriginal.height();
    if (iw == 0) return -1;
    if (!FGlyphList) {
        if (!GGlyphCache) GGlyphCache = std::make_unique<TGlyphCache>();
        FGlyphList = GGlyphCache->GetList(iw, ih);
    }
    int pos = StatePosition(state);
    // A state whose column lies past the strip's last image uses the first image.
    if (pos >= FNumGlyphs) pos = 0;
    const QImage src = FOriginal.copy(pos * iw, 0, iw, ih).convertToFormat(QImage::Format_ARGB32);

    if (state != bsDisabled) {
        // For ordinary states, the mask colour is this image's own bottom-left pixel, not
        // FTransparentColor.
        slot = FGlyphList->AddMasked(src, src.pixel(0, ih - 1));
        return slot;
    }

    const QRgb face = Face(palette);
    const QRgb highlight = Highlight(palette);
    const QRgb shadow = Shadow(palette);
    QImage work(iw, ih, QImage::Format_ARGB32);
    // Every pixel not drawn below stays the button face colour.
    work.fill(face);
    if (FNumGlyphs > 1) {
        // The strip's own disabled image, recoloured to the button colours;
        // each recolouring is decided on the original pixel, later ones win.
        for (int y = 0; y < ih; ++y)
            for (int x = 0; x < iw; ++x) {
                const QRgb c = src.pixel(x, y);
                QRgb out = c;
                if (c == White) out = highlight;
                if (c == Grey) out = shadow;
                if (c == FTransparentColor) out = face;
                work.setPixel(x, y, out);
            }
    } else {
        // Embossed from the glyph's black pixels: a light copy one pixel
        // right and down, the shadow in place on top. A monochrome strip is
        // read the same way, its black pixels being its drawing.
        for (int y = 0; y < ih; ++y)
            for (int x = 0; x < iw; ++x)
                if (src.pixel(x, y) == Black && x + 1 < iw && y + 1 < ih)
                    work.setPixel(x + 1, y + 1, highlight);
        for (int y = 0; y < ih; ++y)
            for (int x = 0; x < iw; ++x)
                if (src.pixel(x, y) == Black) work.setPixel(x, y, shadow);
    }
    // The mask is the built image's bottom-left pixel, usually the face fill, so every
    // face-coloured pixel becomes transparent and the button's own background shows through.
    slot = FGlyphList->AddMasked(work, work.pixel(0, ih - 1));
    return slot;
}

QImage TButtonGlyph::StateImage(TButtonState state) const {
    const int slot = FIndexs[StatePosition(state)];
    // Returns a null image for a state not yet built; it never builds one itself.
    if (slot == -1 || !FGlyphList) return {};
    return FGlyphList->Image(slot);
}

void TButtonGlyph::CalcButtonLayout(const QFontMetrics& metrics, const QRect& client, const QPoint& offset,
                                    const QString& caption, TButtonLayout layout, int margin, int spacing,
                                    QPoint& glyphPos, QRect& textBounds) const {
    const QSize clientSize = client.size();
    QSize glyphSize(0, 0);
    // The glyph size is that of one image of the strip; without a glyph it is 0×0 and only the
    // caption is placed.
    if (!FOriginal.isNull()) glyphSize = QSize(FOriginal.width() / FNumGlyphs, FOriginal.height());
    QSize textSize(0, 0);
    if (!caption.isEmpty())
        textSize = metrics
                       .boundingRect(QRect(0, 0, clientSize.width(), 0),
                                     Qt::TextSingleLine | Qt::TextShowMnemonic, caption)
                       .size();

    const bool horizontal = layout == blGlyphLeft || layout == blGlyphRight;
    QPoint textPos;
    if (horizontal) {
        // The cross axis is centred, and the +1 rounds an odd leftover up. For example, a 16-pixel
        // glyph in a 25-pixel client sits at (9+1)/2 = 5.
        glyphPos.setY((clientSize.height() - glyphSize.height() + 1) / 2);
        textPos.setY((clientSize.height() - textSize.height() + 1) / 2);
    } else {
        glyphPos.setX((clientSize.width() - glyphSize.width() + 1) / 2);
        textPos.setX((clientSize.width() - textSize.width() + 1) / 2);
    }

    // Spacing applies only between two parts, so a glyph alone or text alone gets none.
    if (textSize.width() == 0 || glyphSize.width() == 0) spacing = 0;

    const int c = horizontal ? clientSize.width() : clientSize.height();
    const int g = horizontal ? glyphSize.width() : glyphSize.height();
    const int t = horizontal ? textSize.width() : textSize.height();
    // A value of -1 means the margin or spacing is computed. With c=60, g=16, t=20 and both at -1,
    // the margin and spacing are each (60-36)/3 = 8, so the glyph is at 8 and the text at 32. With
    // margin -1 and spacing 4, the margin is (60-40+1)/2 = 10. With margin 2 and spacing -1, the
    // spacing is ((60-18)-20)/2 = 11.
    if (margin == -1) {
        if (spacing == -1) {
            margin = (c - (g + t)) / 3;
            spacing = margin;
        } else {
            margin = (c - (g + spacing + t) + 1) / 2;
        }
    } else if (spacing == -1) {
        spacing = ((c - (margin + g)) - t) / 2;
    }

    int glyphAt = 0;
    int textAt = 0;
    if (layout == blGlyphLeft || layout == blGlyphTop) {
        glyphAt = margin;
        textAt = glyphAt + g + spacing;
    } else {
        glyphAt = c - margin - g;
        textAt = glyphAt - spacing - t;
    }
    if (horizontal) {
        glyphPos.setX(glyphAt);
        textPos.setX(textAt);
    } else {
        glyphPos.setY(glyphAt);
        textPos.setY(textAt);
    }

    // Positions so far are relative to the client rectangle; its corner and the press offset move
    // both the glyph and the text.
    const QPoint shift = client.topLeft() + offset;
    glyphPos += shift;
    textBounds = QRect(textPos + shift, textSize);
}

void TButtonGlyph::Draw(QPainter& painter, const QRect& client, const QPoint& offset, const QString& caption,
                        TButtonLayout layout, int margin, int spacing, TButtonState state, bool transparent,
                        const QPalette& palette) {
    QPoint glyphPos;
    QRect textBounds;
    CalcButtonLayout(QFontMetrics(painter.font()), client, offset, caption, layout, margin, spacing, glyphPos,
                     textBounds);
    // Builds or reuses the image for this state; -1 means there is no glyph, and only the caption
    // is drawn.
    const int slot = CreateButtonGlyph(state, palette);
    if (slot != -1) {
        const QImage& image = FGlyphList->Image(slot);
        // Opaque buttons clear the glyph area in the button colour first. The exclusive state
        // skips this so the checkerboard stays under it, and transparent buttons keep the
        // background they were given.
        if (!transparent && state != bsExclusive)
            painter.fillRect(QRect(glyphPos, image.size()), palette.color(QPalette::Button));
        painter.drawImage(glyphPos, image);
    }
    if (caption.isEmpty()) return;
    constexpr int flags = Qt::AlignCenter | Qt::TextSingleLine | Qt::TextShowMnemonic;
    // Disabled captions are drawn engraved: a light copy one pixel right and down, with the dark
    // text on top.
    if (state == bsDisabled) {
        painter.setPen(palette.color(QPalette::Light));
        painter.drawText(textBounds.translated(1, 1), flags, caption);
        painter.setPen(palette.color(QPalette::Dark));
        painter.drawText(textBounds, flags, caption);
    } else {
        painter.setPen(palette.color(QPalette::ButtonText));
        painter.drawText(textBounds, flags, caption);
    }
}

// ---------------------------------------------------------------------- TBtn

TBtn::TBtn(QWidget* parent)
    : QWidget(parent), FGlyph(std::make_unique<TButtonGlyph>()),
      FColdGlyph(std::make_unique<TButtonGlyph>()) {
    resize(25, 25);
    // Opaque painting promises that Paint covers every pixel; SetFlat turns this off for flat
    // buttons.
    setAttribute(Qt::WA_OpaquePaintEvent, true);
    // Hover moves reach OnMouseMove too, not only moves with a button held.
    setMouseTracking(true);
    // Any change to either glyph, such as a new strip or image count, schedules a repaint.
    FGlyph->OnChange = [this] { update(); };
    FColdGlyph->OnChange = [this] { update(); };
    ++GButtonCount;
}

TBtn::~TBtn() {
    FGlyph.reset();
    FColdGlyph.reset();
    // When the last button goes, the shared checkerboard is released as well.
    if (--GButtonCount == 0) GPattern = TPattern();
}

int TBtn::ButtonCount() {
    return GButtonCount;
}

void TBtn::SetGlyph(const QImage& glyph) {
    FGlyph->SetGlyph(glyph);
    update();
}

void TBtn::SetColdGlyph(const QImage& glyph) {
    FColdGlyph->SetGlyph(glyph);
    // The cold glyph is used only after a non-empty image has been given.
    FHasColdGlyph = !glyph.isNull() && glyph.height() > 0;
    update();
}

void TBtn::SetNumGlyphs(int value) {
    // The count is clamped, so 0 becomes 1 and anything above MaxNumGlyphs becomes MaxNumGlyphs.
    value = std::clamp(value, 1, MaxNumGlyphs);
    if (value != FGlyph->NumGlyphs()) {
        FGlyph->SetNumGlyphs(value);
        update();
    }
}

void TBtn::SetNumColdGlyphs(int value) {
    value = std::clamp(value, 1, MaxNumGlyphs);
    if (value != FColdGlyph->NumGlyphs()) {
        FColdGlyph->SetNumGlyphs(value);
        update();
    }
}

// Joining a group tells the siblings: a down member of the new group releases the others' down
// state, and all members take this button's AllowAllUp.
void TBtn::SetGroupIndex(int value) {
    if (value != FGroupIndex) {
        FGroupIndex = value;
        UpdateExclusive();
    }
}

void TBtn::SetDown(bool value) {
    // Only group members, those with a nonzero index, can be down; for others this always sets up.
    if (FGroupIndex == 0) value = false;
    if (value == FDown) return;
    // A group member cannot be released by setting it up unless all may be up.
    if (FDown && !FAllowAllUp) return;
    FDown = value;
    if (value) {
        // After the state change, UpdateExclusive releases any other down button of the same
        // group.
        if (FState == bsUp) update();
        FState = bsExclusive;
        UpdateExclusive();
    } else {
        FState = bsUp;
        // repaint paints immediately rather than at the next event loop pass.
        repaint();
    }
}

void TBtn::SetAllowAllUp(bool value) {
    if (value != FAllowAllUp) {
        FAllowAllUp = value;
        // Each member of the group adopts the new AllowAllUp through ButtonPressed.
        UpdateExclusive();
    }
}

void TBtn::SetLayout(TButtonLayout value) {
    if (value != FLayout) {
        FLayout = value;
        update();
    }
}

void TBtn::SetMargin(int value) {
    // Values below -1 are rejected; -1 asks CalcButtonLayout to compute the margin.
    if (value != FMargin && value >= -1) {
        FMargin = value;
        update();
    }
}

void TBtn::SetSpacing(int value) {
    if (value != FSpacing) {
        FSpacing = value;
        update();
    }
}

void TBtn::SetFlat(bool value) {
    if (value != FFlat) {
        FFlat = value;
        // A flat button lets its parent's background show through.
        setAttribute(Qt::WA_OpaquePaintEvent, !value);
        update();
    }
}

void TBtn::SetLinkedBtn(TBtn* value) {
    if (value == this || value == FLinkedBtn) return;
    FLinkedBtn = value;
    // Linking is mutual. The partner links back, and the equal-value check stops the recursion
    // after one round.
    if (value) value->SetLinkedBtn(this);
}

void TBtn::SetCaption(const QString& value) {
    if (value == FCaption) return;
    FCaption = value;
    // The old shortcut is released before a new one is grabbed from the caption's & mnemonic; a
    // caption without one leaves the button with no shortcut.
    if (FShortcutId != 0) releaseShortcut(FShortcutId);
    FShortcutId = 0;
    const QKeySequence accel = QKeySequence::mnemonic(value);
    if (!accel.isEmpty()) FShortcutId = grabShortcut(accel);
    update();
}

void TBtn::Click() {
    if (OnClick) OnClick(this);
}

bool TBtn::Inside(int x, int y) const {
    // The bottom edge counts as inside, as the button always had it.
    return x >= 0 && x < width() && y >= 0 && y <= height();
}

void TBtn::MouseDown(Qt::MouseButton button, Qt::KeyboardModifiers shift, int x, int y) {
    // The handler may destroy the button, so the QPointer is checked before touching any member.
    QPointer<TBtn> self(this);
    if (OnMouseDown) OnMouseDown(this, button, shift, x, y);
    if (!self) return;
    if (button == Qt::LeftButton && isEnabled()) {
        // A group button already down keeps its exclusive look while pressed.
        if (!FDown) {
            FState = bsDown;
            update();
        }
        // FDragging marks a press that began on this button; moves and the release act only while
        // it is set.
        FDragging = true;
    }
}

void TBtn::MouseMove(Qt::MouseButtons buttons, Qt::KeyboardModifiers shift, int x, int y) {
    QPointer<TBtn> self(this);
    if (OnMouseMove) OnMouseMove(this, buttons, shift, x, y);
    if (!self || !FDragging) return;
    // Dragging out shows the button up and dragging back in shows it down; a held group button
    // stays exclusive either way.
    TButtonState state = FDown ? bsExclusive : bsUp;
    if (Inside(x, y)) state = FDown ? bsExclusive : bsDown;
    if (state != FState) {
        FState = state;
        update();
    }
}

void TBtn::MouseUp(Qt::MouseButton button, Qt::KeyboardModifiers shift, int x, int y) {
    QPointer<TBtn> self(this);
    if (OnMouseUp) OnMouseUp(this, button, shift, x, y);
    if (!self || !FDragging) return;
    FDragging = false;
    const bool doClick = Inside(x, y);
    // A plain button returns to up. A clicked group member toggles through SetDown, which refuses
    // to release it unless AllowAllUp is set. A release outside restores the exclusive look of a
    // held member.
    if (FGroupIndex == 0) {
        FState = bsUp;
        FMouseInControl = false;
        if (doClick) update();
    } else if (doClick) {
        SetDown(!FDown);
        if (FDown) repaint();
    } else if (FDown) {
        FState = bsExclusive;
        repaint();
    }
    // Click runs after the state update, so its handler already sees the new Down value.
    if (doClick) Click();
    // The click may have freed the button (a favourites bar rebuilt).
    if (self) UpdateTracking();
}

bool TBtn::CursorOverThis() const {
    // Only the topmost widget under the cursor counts, so a child covering the button makes this
    // false.
    return QApplication::widgetAt(QCursor::pos()) == this;
}

void TBtn::MouseEnter() {
    // Only flat, enabled buttons light up. Lighting spreads once to the linked partner, and the
    // partner's check stops it coming back.
    if (FFlat && !FMouseInControl && isEnabled()) {
        FMouseInControl = true;
        repaint();
        if (FLinkedBtn && !FLinkedBtn->FMouseInControl) FLinkedBtn->MouseEnter();
    }
}

bool TBtn::UnlightIfLeft() {
    // Returns true, which keeps this button lit, while the cursor is still over its lit partner,
    // right and bottom edges included. Otherwise the partner is unlit.
    if (!FLinkedBtn || !FLinkedBtn->FMouseInControl) return false;
    const QPoint p = FLinkedBtn->mapFromGlobal(QCursor::pos());
    if (p.x() >= 0 && p.x() <= FLinkedBtn->width() && p.y() >= 0 && p.y() <= FLinkedBtn->height())
        return true;
    FLinkedBtn->FMouseInControl = false;
    FLinkedBtn->update();
    return false;
}

void TBtn::MouseLeave() {
    // A button is not unlit while a press on it is still being dragged.
    if (FFlat && FMouseInControl && isEnabled() && !FDragging) {
        if (UnlightIfLeft()) return;
        FMouseInControl = false;
        update();
    }
}

void TBtn::UpdateTracking() {
    if (!FFlat || !isEnabled()) return;
    // Set the lit mark to the opposite so that the notification below does
    // its full work, partner rules included.
    const bool over = CursorOverThis();
    FMouseInControl = !over;
    if (over)
        MouseEnter();
    else
        MouseLeave();
}

void TBtn::UpdateExclusive() {
    if (FGroupIndex == 0 || !parentWidget()) return;
    // Only direct children of the same parent are checked, so buttons under other parents never
    // share a group.
    const auto siblings = parentWidget()->findChildren<TBtn*>(Qt::FindDirectChildrenOnly);
    for (TBtn* b : siblings)
        b->ButtonPressed(FGroupIndex, this);
}

void TBtn::ButtonPressed(int groupIndex, TBtn* sender) {
    if (groupIndex != FGroupIndex || sender == this) return;
    // Other down members are released only when the sender is down; every member adopts the
    // sender's AllowAllUp either way.
    if (sender->FDown && FDown) {
        FDown = false;
        FState = bsUp;
        update();
    }
    FAllowAllUp = sender->FAllowAllUp;
}

void TBtn::GlyphsForEnabled() {
    // Builds in advance the image for the new enabled state of both glyphs.
    const TButtonState state = isEnabled() ? bsUp : bsDisabled;
    FGlyph->CreateButtonGlyph(state, palette());
    FColdGlyph->CreateButtonGlyph(state, palette());
}

void TBtn::Paint(QPainter& painter) {
    // The state follows the enabled flag on every paint: disabled forces bsDisabled and cancels a
    // drag, and re-enabling restores exclusive for a held group member.
    if (!isEnabled()) {
        FState = bsDisabled;
        FDragging = false;
    } else if (FState == bsDisabled) {
        FState = (FDown && FGroupIndex != 0) ? bsExclusive : bsUp;
    }
    const QPalette& pal = palette();
    const bool pushed = FState == bsDown || FState == bsExclusive;
    QRect r = rect();
    if (!FFlat) {
        const QBrush face(pal.color(QPalette::Button));
        qDrawWinButton(&painter, r, pal, pushed, &face);
        r.adjust(2, 2, -2, -2);
    } else {
        if (pushed || (FMouseInControl && FState != bsDisabled)) {
            // One-pixel edge: sunken when down, raised when only lit.
            const QColor topLeft = pal.color(pushed ? QPalette::Dark : QPalette::Light);
            const QColor bottomRight = pal.color(pushed ? QPalette::Light : QPalette::Dark);
            painter.fillRect(QRect(r.left(), r.top(), r.width(), 1), topLeft);
            painter.fillRect(QRect(r.left(), r.top(), 1, r.height()), topLeft);
            painter.fillRect(QRect(r.left(), r.bottom(), r.width(), 1), bottomRight);
            painter.fillRect(QRect(r.right(), r.top(), 1, r.height()), bottomRight);
        }
        r.adjust(1, 1, -1, -1);
    }
    // The checkerboard marks a held group button; a lit flat button shows the plain background
    // instead.
    if (FState == bsExclusive && (!FFlat || !FMouseInControl)) {
        painter.setBrushOrigin(0, 0);
        painter.fillRect(r, QBrush(PatternImage(pal)));
    }
    // A pushed button's contents shift one pixel right and down.
    const QPoint offset = pushed ? QPoint(1, 1) : QPoint(0, 0);
    // The cold glyph replaces the normal one only on a flat button that has one and is not lit.
    TButtonGlyph& glyph = (FFlat && FHasColdGlyph && !FMouseInControl) ? *FColdGlyph : *FGlyph;
    glyph.Draw(painter, r, offset, FCaption, FLayout, FMargin, FSpacing, FState, FFlat, pal);
}

bool TBtn::event(QEvent* event) {
    if (event->type() == QEvent::Shortcut) {
        auto* se = static_cast<QShortcutEvent*>(event);
        // Only this button's own mnemonic is handled; a disabled button still consumes it without
        // clicking.
        if (se->shortcutId() == FShortcutId && FShortcutId != 0) {
            if (isEnabled()) Click();
            return true;
        }
    }
    return QWidget::event(event);
}

void TBtn::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setFont(font());
    Paint(painter);
}

void TBtn::mousePressEvent(QMouseEvent* event) {
    const QPoint p = event->position().toPoint();
    MouseDown(event->button(), event->modifiers(), p.x(), p.y());
}

void TBtn::mouseMoveEvent(QMouseEvent* event) {
    const QPoint p = event->position().toPoint();
    MouseMove(event->buttons(), event->modifiers(), p.x(), p.y());
}

void TBtn::mouseReleaseEvent(QMouseEvent* event) {
    const QPoint p = event->position().toPoint();
    MouseUp(event->button(), event->modifiers(), p.x(), p.y());
}

void TBtn::mouseDoubleClickEvent(QMouseEvent* event) {
    // The second press counts as a press; a held group button also reports
    // the double click.
    QPointer<TBtn> self(this);
    const QPoint p = event->position().toPoint();
    MouseDown(event->button(), event->modifiers(), p.x(), p.y());
    // OnDblClick fires only for a left double click on a button that is down after the repeated
    // press.
    if (self && event->button() == Qt::LeftButton && FDown && OnDblClick) OnDblClick(this);
}

void TBtn::enterEvent(QEnterEvent* event) {
    QWidget::enterEvent(event);
    MouseEnter();
}

void TBtn::leaveEvent(QEvent* event) {
    QWidget::leaveEvent(event);
    MouseLeave();
}

void TBtn::changeEvent(QEvent* event) {
    switch (event->type()) {
    case QEvent::EnabledChange:
        GlyphsForEnabled();
        UpdateTracking();
        repaint();
        break;
    case QEvent::PaletteChange:
        // The cached images were built with the old colours; they are dropped and the current
        // state is rebuilt at once.
        FGlyph->Invalidate();
        FColdGlyph->Invalidate();
        FGlyph->CreateButtonGlyph(FState, palette());
        FColdGlyph->CreateButtonGlyph(FState, palette());
        update();
        break;
    case QEvent::FontChange:
        update();
        break;
    default:
        break;
    }
    QWidget::changeEvent(event);
}

// ---------------------------------------------------------------- TDropDnBtn

TDropDnBtn::TDropDnBtn(QWidget* parent) : TBtn(parent) {}

void TDropDnBtn::MouseDown(Qt::MouseButton button, Qt::KeyboardModifiers shift, int x, int y) {
    QPointer<TDropDnBtn> self(this);
    TBtn::MouseDown(button, shift, x, y);
    if (!self) return;
    // A left press with a menu first calls BeforeClick and then opens the menu at the button's
    // bottom-left corner. The button is checked after each step, since either may destroy it.
    if (button == Qt::LeftButton && FDropDownMenu) {
        if (BeforeClick) BeforeClick(this);
        if (!self) return;
        if (FDropDownMenu) FDropDownMenu->exec(mapToGlobal(QPoint(0, height())));
        if (!self) return;
    }
    // The menu's own loop swallowed the real release; the press ends here so
    // that closing the menu (or a press without one) clicks the button.
    MouseUp(Qt::LeftButton, shift, x, y);
}

} // namespace lumi::controls
