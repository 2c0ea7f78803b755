// Flat tool buttons of the browser: TBtn, a light button with a glyph strip,
// an optional cold glyph shown while a flat button is not under the mouse,
// hot tracking that lights a linked partner, caption layout and push-button
// groups; and TDropDnBtn, which pops up a menu under itself when pressed.
// The glyph machinery behind them builds each state's image once and keeps
// it in shared image lists, one per glyph size.
#pragma once

#include <QImage>
#include <QMenu>
#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class QPainter;

namespace lumi::controls {

enum TButtonLayout : std::uint8_t { blGlyphLeft, blGlyphRight, blGlyphTop, blGlyphBottom };
// The order is also the order of the images in a glyph strip.
enum TButtonState : std::uint8_t { bsUp, bsDisabled, bsDown, bsExclusive };

constexpr int MaxNumGlyphs = 4;

// An image list of glyphs of one size with reusable slots.
class TGlyphList {
public:
    TGlyphList(int width, int height);
    int Width() const { return FWidth; }
    int Height() const { return FHeight; }
    // Stores image with every pixel of maskColor made transparent; returns
    // the slot (the first free one, else a new one).
    int AddMasked(const QImage& image, QRgb maskColor);
    void Delete(int index);
    // The masked image of a used slot.
    const QImage& Image(int index) const;
    int Count() const { return FCount; }

private:
    int FWidth;
    int FHeight;
    std::vector<QImage> FImages;
    std::vector<bool> FUsed;
    int FCount = 0;
};

// The glyph lists shared by all buttons, one per size.
class TGlyphCache {
public:
    TGlyphList* GetList(int width, int height);
    // Frees the list when it holds no image any more.
    void ReturnList(TGlyphList* list);
    bool Empty() const { return FGlyphLists.empty(); }
    int ListCount() const { return static_cast<int>(FGlyphLists.size()); }

private:
    std::vector<std::unique_ptr<TGlyphList>> FGlyphLists;
};

// The shared cache, or null while no glyph object exists.
TGlyphCache* GlyphCache();

// One button's glyph strip and the images built from it per state.
class TButtonGlyph {
public:
    TButtonGlyph();
    ~TButtonGlyph();
    TButtonGlyph(const TButtonGlyph&) = delete;
    TButtonGlyph& operator=(const TButtonGlyph&) = delete;

    const QImage& Glyph() const { return FOriginal; }
    void SetGlyph(const QImage& glyph);
    int NumGlyphs() const { return FNumGlyphs; }
    void SetNumGlyphs(int value);
    QRgb TransparentColor() const { return FTransparentColor; }

    // The list slot of the state's image, built on first need with the
    // palette's button colours; -1 for an empty glyph.
    int CreateButtonGlyph(TButtonState state, const QPalette& palette);
    // The built image of a state (null when not built).
    QImage StateImage(TButtonState state) const;
    // Drops every built image and returns the list to the cache.
    void Invalidate();

    // Where the glyph and the caption go inside client.
    void CalcButtonLayout(const QFontMetrics& metrics, const QRect& client, const QPoint& offset,
                          const QString& caption, TButtonLayout layout, int margin, int spacing,
                          QPoint& glyphPos, QRect& textBounds) const;
    void Draw(QPainter& painter, const QRect& client, const QPoint& offset, const QString& caption,
              TButtonLayout layout, int margin, int spacing, TButtonState state, bool transparent,
              const QPalette& palette);

    std::function<void()> OnChange;

private:
    void GlyphChanged();

    QImage FOriginal;
    TGlyphList* FGlyphList = nullptr;
    int FIndexs[4] = {-1, -1, -1, -1};
    QRgb FTransparentColor;
    int FNumGlyphs = 1;
};

class TBtn;
using TBtnEvent = std::function<void(TBtn* sender)>;
using TBtnMouseEvent =
    std::function<void(TBtn* sender, Qt::MouseButton button, Qt::KeyboardModifiers shift, int x, int y)>;
using TBtnMouseMoveEvent =
    std::function<void(TBtn* sender, Qt::MouseButtons buttons, Qt::KeyboardModifiers shift, int x, int y)>;

class TBtn : public QWidget {
    Q_OBJECT
public:
    explicit TBtn(QWidget* parent = nullptr);
    ~TBtn() override;

    QImage Glyph() const { return FGlyph->Glyph(); }
    void SetGlyph(const QImage& glyph);
    int NumGlyphs() const { return FGlyph->NumGlyphs(); }
    void SetNumGlyphs(int value);
    QImage ColdGlyph() const { return FColdGlyph->Glyph(); }
    void SetColdGlyph(const QImage& glyph);
    int NumColdGlyphs() const { return FColdGlyph->NumGlyphs(); }
    void SetNumColdGlyphs(int value);
    int GroupIndex() const { return FGroupIndex; }
    void SetGroupIndex(int value);
    bool Down() const { return FDown; }
    void SetDown(bool value);
    bool AllowAllUp() const { return FAllowAllUp; }
    void SetAllowAllUp(bool value);
    TButtonLayout Layout() const { return FLayout; }
    void SetLayout(TButtonLayout value);
    int Margin() const { return FMargin; }
    void SetMargin(int value);
    int Spacing() const { return FSpacing; }
    void SetSpacing(int value);
    bool Flat() const { return FFlat; }
    void SetFlat(bool value);
    TBtn* LinkedBtn() const { return FLinkedBtn.data(); }
    void SetLinkedBtn(TBtn* value);
    QString Caption() const { return FCaption; }
    void SetCaption(const QString& value);

    TButtonState State() const { return FState; }
    bool MouseInControl() const { return FMouseInControl; }
    bool Dragging() const { return FDragging; }
    bool HasColdGlyph() const { return FHasColdGlyph; }
    // The glyph objects, for inspection of their built images.
    const TButtonGlyph& GlyphObject() const { return *FGlyph; }
    const TButtonGlyph& ColdGlyphObject() const { return *FColdGlyph; }

    // Fires OnClick.
    virtual void Click();

    // Number of live buttons.
    static int ButtonCount();

    TBtnEvent OnClick;
    TBtnEvent OnDblClick;
    TBtnMouseEvent OnMouseDown;
    TBtnMouseMoveEvent OnMouseMove;
    TBtnMouseEvent OnMouseUp;

protected:
    virtual void MouseDown(Qt::MouseButton button, Qt::KeyboardModifiers shift, int x, int y);
    virtual void MouseMove(Qt::MouseButtons buttons, Qt::KeyboardModifiers shift, int x, int y);
    virtual void MouseUp(Qt::MouseButton button, Qt::KeyboardModifiers shift, int x, int y);
    virtual void Paint(QPainter& painter);
    void MouseEnter();
    void MouseLeave();

    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    bool Inside(int x, int y) const;
    void UpdateExclusive();
    void ButtonPressed(int groupIndex, TBtn* sender);
    void UpdateTracking();
    // True when the cursor is over the lit partner, which then keeps this
    // button lit; otherwise the partner is unlit.
    bool UnlightIfLeft();
    bool CursorOverThis() const;
    void GlyphsForEnabled();

    int FGroupIndex = 0;
    std::unique_ptr<TButtonGlyph> FGlyph;
    std::unique_ptr<TButtonGlyph> FColdGlyph;
    bool FDown = false;
    bool FDragging = false;
    bool FAllowAllUp = false;
    TButtonLayout FLayout = blGlyphLeft;
    int FSpacing = 4;
    int FMargin = -1;
    bool FFlat = false;
    bool FMouseInControl = false;
    bool FHasColdGlyph = false;
    QPointer<TBtn> FLinkedBtn;
    TButtonState FState = bsUp;
    QString FCaption;
    int FShortcutId = 0;
};

// A tool button that opens its menu under itself when pressed and clicks
// when the menu closes (at once without a menu).
class TDropDnBtn : public TBtn {
    Q_OBJECT
public:
    explicit TDropDnBtn(QWidget* parent = nullptr);

    QMenu* DropDownMenu() const { return FDropDownMenu.data(); }
    // The menu is not owned.
    void SetDropDownMenu(QMenu* menu) { FDropDownMenu = menu; }

    // Before the menu opens.
    TBtnEvent BeforeClick;

protected:
    void MouseDown(Qt::MouseButton button, Qt::KeyboardModifiers shift, int x, int y) override;

private:
    QPointer<QMenu> FDropDownMenu;
};

} // namespace lumi::controls
