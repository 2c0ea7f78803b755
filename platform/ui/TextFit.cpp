/*
 * Measures and scales forms whose children are placed by fixed geometry rather than layouts.
 * TextFitFactor walks the placed, not hidden children of one window, asks Need how much each must
 * grow for its text or least size, and keeps the largest ratio, capped at MaxFactor. FitToText
 * applies that factor to each placed child's position, size and limits, to tree-widget columns and
 * to the window itself. InstallTextFit adds an application-wide event filter that runs FitToText
 * as each dialog or plain window is shown.
 */
#include "platform/ui/TextFit.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QHeaderView>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QTreeWidget>

#include <algorithm>
#include <cmath>

namespace lumi::platform {

namespace {

// A form that needs more than this is broken, not merely set in a large font.
constexpr double MaxFactor = 3.0;

// Strips mnemonic markers from a caption: a doubled "&&" is parked on a placeholder character
// first so it survives as one "&", e.g. "Save && &Close" becomes "Save & Close".
QString Caption(QString text) {
    text.replace(QStringLiteral("&&"), QStringLiteral("\x01"));
    text.remove(QLatin1Char('&'));
    text.replace(QLatin1Char('\x01'), QLatin1Char('&'));
    return text;
}

// Placed by its own position and size, not by a layout.
bool Placed(const QWidget* w) {
    // Widgets without a parent and top-level windows never count as placed.
    const QWidget* parent = w->parentWidget();
    if (!parent || w->isWindow()) return false;
    // A parent with a layout places its children, also through nested layouts.
    if (parent->layout()) return false;
    // The parts of composite controls are placed by the control.
    return !qobject_cast<const QAbstractSpinBox*>(parent) && !qobject_cast<const QComboBox*>(parent) &&
           !qobject_cast<const QAbstractScrollArea*>(parent) && !qobject_cast<const QHeaderView*>(parent);
}

// True only after an explicit hide; a child that is merely not shown yet, because its window is
// not shown yet, is still measured.
bool ExplicitlyHidden(const QWidget* w) {
    return w->testAttribute(Qt::WA_WState_ExplicitShowHide) && w->testAttribute(Qt::WA_WState_Hidden);
}

// A zero or negative current extent gives 1, no growth, instead of dividing by zero; e.g. need 120
// with 80 gives 1.5.
double Ratio(int need, int has) {
    return has > 0 ? static_cast<double>(need) / has : 1.0;
}

// How much larger w must be for its text or its least size.
double Need(QWidget* w) {
    const QSize size = w->size();
    if (auto* label = qobject_cast<QLabel*>(w)) {
        // Empty labels and picture labels never ask for growth.
        if (label->text().isEmpty() || !label->pixmap().isNull()) return 1;
        const QRect room = label->contentsRect().adjusted(label->margin(), label->margin(), -label->margin(),
                                                          -label->margin());
        // Wrapped or rich text is judged by height alone: the height it needs at its present width
        // against the height it has.
        if (label->wordWrap() || (Qt::mightBeRichText(label->text()) && label->textFormat() != Qt::PlainText))
            return Ratio(label->heightForWidth(label->width()), size.height());
        const QFontMetrics fm(label->font());
        // Only a label with a buddy shows "&" as a mnemonic, so only then is it stripped before
        // measuring.
        const QString text = label->buddy() ? Caption(label->text()) : label->text();
        int width = 0;
        for (const QString& line : text.split(QLatin1Char('\n')))
            width = std::max(width, fm.horizontalAdvance(line));
        const int lines = static_cast<int>(text.count(QLatin1Char('\n'))) + 1;
        // The longest line's width and all lines' height are each set against the inner room, and
        // the larger ratio wins; e.g. 150 px of text in 100 px of room gives 1.5.
        return std::max(Ratio(width, room.width()), Ratio(lines * fm.height(), room.height()));
    }
    if (auto* button = qobject_cast<QPushButton*>(w)) {
        if (button->text().isEmpty()) return 1;
        const QFontMetrics fm(button->font());
        const int margin = button->style()->pixelMetric(QStyle::PM_ButtonMargin, nullptr, button);
        const int frame = button->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, button);
        // An icon adds its width plus 4 pixels to the width the caption needs.
        const int icon = button->icon().isNull() ? 0 : button->iconSize().width() + 4;
        return std::max(
            Ratio(fm.horizontalAdvance(Caption(button->text())) + icon + 2 * frame + margin, size.width()),
            Ratio(fm.height() + 2 * frame, size.height()));
    }
    // Check boxes, radio buttons, edits, spin boxes and combo boxes are judged by their minimum
    // size hint; any other widget kind never asks for growth.
    const bool control = qobject_cast<QCheckBox*>(w) || qobject_cast<QRadioButton*>(w) ||
                         qobject_cast<QLineEdit*>(w) || qobject_cast<QAbstractSpinBox*>(w) ||
                         qobject_cast<QComboBox*>(w);
    if (!control) return 1;
    const QSize least = w->minimumSizeHint();
    if (!least.isValid()) return 1;
    return std::max(Ratio(least.width(), size.width()), Ratio(least.height(), size.height()));
}

// Rounds to nearest: 15 at factor 1.3 is 19.5 and becomes 20.
int Scaled(int v, double f) {
    return static_cast<int>(std::lround(v * f));
}

void ScaleGeometry(QWidget* w, double f) {
    const QRect r = w->geometry();
    const QSize newSize(Scaled(r.width(), f), Scaled(r.height(), f));
    // A fixed extent stays fixed, at the new size.
    if (w->minimumWidth() == w->maximumWidth())
        w->setFixedWidth(newSize.width());
    else if (w->minimumWidth() > 0)
        w->setMinimumWidth(std::min(Scaled(w->minimumWidth(), f), QWIDGETSIZE_MAX));
    if (w->minimumHeight() == w->maximumHeight())
        w->setFixedHeight(newSize.height());
    else if (w->minimumHeight() > 0)
        w->setMinimumHeight(std::min(Scaled(w->minimumHeight(), f), QWIDGETSIZE_MAX));
    // Position scales with size, so the gaps between placed children grow by the same factor; e.g.
    // x 10 at 1.5 becomes 15.
    w->setGeometry(QRect(QPoint(Scaled(r.x(), f), Scaled(r.y(), f)), newSize));
}

class TTextFitFilter : public QObject {
public:
    using QObject::QObject;
    // An application-level filter sees the Show before the window itself does, so the fit happens
    // before it is painted; returning false lets every event go on to its target.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show && watched->isWidgetType()) {
            auto* w = static_cast<QWidget*>(watched);
            const Qt::WindowType type = w->windowType();
            if (w->isWindow() && (type == Qt::Dialog || type == Qt::Window) && !qobject_cast<QMainWindow*>(w))
                FitToText(w);
        }
        return false;
    }
};

} // namespace

double TextFitFactor(QWidget* top) {
    // Polishing applies style and font first, so the metrics match what will be drawn.
    top->ensurePolished();
    double f = 1;
    for (QWidget* w : top->findChildren<QWidget*>()) {
        // The window() check skips children of nested windows; they are left to their own window.
        if (!Placed(w) || ExplicitlyHidden(w) || w->window() != top) continue;
        w->ensurePolished();
        f = std::max(f, Need(w));
    }
    // A form that would need 5 is scaled by 3 only.
    return std::min(f, MaxFactor);
}

double FitToText(QWidget* top) {
    const double f = TextFitFactor(top);
    if (f <= 1.0) return 1;
    for (QWidget* w : top->findChildren<QWidget*>()) {
        // Every child of this window is visited, placed or not, so tree columns inside layouts
        // scale too; only placed children are moved.
        if (w->window() != top) continue;
        if (Placed(w)) ScaleGeometry(w, f);
        // Report lists keep their columns in proportion.
        if (auto* tree = qobject_cast<QTreeWidget*>(w))
            for (int c = 0; c < tree->columnCount(); ++c)
                tree->setColumnWidth(c, Scaled(tree->columnWidth(c), f));
    }
    const QSize size(Scaled(top->width(), f), Scaled(top->height(), f));
    // A fixed-size window stays fixed at the scaled size; any other window is only resized,
    // keeping its limits.
    if (top->minimumSize() == top->maximumSize())
        top->setFixedSize(size);
    else
        top->resize(size);
    return f;
}

void InstallTextFit() {
    // The function-static pointer makes repeated calls install one filter only; with no
    // application object yet nothing happens and a later call can still install it. The filter is
    // owned by qApp.
    static TTextFitFilter* filter = nullptr;
    if (filter || !qApp) return;
    filter = new TTextFitFilter(qApp);
    qApp->installEventFilter(filter);
}

} // namespace lumi::platform
