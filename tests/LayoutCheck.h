// Checks that a window's texts fit: every visible label's and button's text
// inside its widget, every other control at least its minimum size hint.
// The text scale a Linux desktop applies is a larger font (the desktop's
// text-scaling factor multiplies the font size), so a scale is run as an
// application font of that many times the point size.
#pragma once

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFont>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QStackedWidget>
#include <QStringList>
#include <QStyle>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QTextDocument>
#include <QTreeWidget>
#include <QWidget>

namespace lumi::tests {

// The application font at a text scale while it lives.
class TTextScale {
public:
    explicit TTextScale(double factor) : FOld(QApplication::font()) {
        QFont f = FOld;
        if (f.pointSizeF() > 0)
            f.setPointSizeF(f.pointSizeF() * factor);
        else
            f.setPixelSize(qRound(f.pixelSize() * factor));
        QApplication::setFont(f);
    }
    ~TTextScale() { QApplication::setFont(FOld); }
    TTextScale(const TTextScale&) = delete;
    TTextScale& operator=(const TTextScale&) = delete;

private:
    QFont FOld;
};

inline QString Describe(const QWidget* w) {
    QString name = w->objectName();
    if (name.isEmpty()) name = QStringLiteral("<unnamed>");
    return QStringLiteral("%1 %2").arg(QString::fromLatin1(w->metaObject()->className()), name);
}

inline QString PlainCaption(QString text) {
    // A mnemonic's '&' takes no room; "&&" is one '&'.
    text.replace(QStringLiteral("&&"), QStringLiteral("\x01"));
    text.remove(QLatin1Char('&'));
    text.replace(QLatin1Char('\x01'), QLatin1Char('&'));
    return text;
}

// The faults found in the visible descendants of top (and top itself),
// each "<class> <name>: what"; empty when all fits.
inline QStringList LayoutFaults(QWidget* top) {
    QStringList faults;
    QList<QWidget*> all = top->findChildren<QWidget*>();
    all.prepend(top);
    for (QWidget* w : all) {
        if (w != top && !w->isVisibleTo(top)) continue;
        // Parts of a composite control (a spin box's editor) are checked as the whole.
        if (qobject_cast<QAbstractSpinBox*>(w->parentWidget()) || qobject_cast<QComboBox*>(w->parentWidget()))
            continue;
        const QSize size = w->size();
        auto fault = [&](const QString& what) { faults << Describe(w) + QStringLiteral(": ") + what; };
        if (auto* label = qobject_cast<QLabel*>(w)) {
            if (label->text().isEmpty() || label->pixmap().isNull() == false) continue;
            const QRect room = label->contentsRect().adjusted(label->margin(), label->margin(),
                                                              -label->margin(), -label->margin());
            const QFontMetrics fm(label->font());
            const bool rich = Qt::mightBeRichText(label->text()) && label->textFormat() != Qt::PlainText;
            if (label->wordWrap() || rich) {
                const int need = label->heightForWidth(label->width());
                if (need > size.height())
                    fault(QStringLiteral("text needs %1 px of height, has %2").arg(need).arg(size.height()));
                continue;
            }
            const QString text = label->buddy() || label->textFormat() != Qt::PlainText
                                     ? PlainCaption(label->text())
                                     : label->text();
            int need = 0;
            for (const QString& line : text.split(QLatin1Char('\n')))
                need = std::max(need, fm.horizontalAdvance(line));
            const int lines = static_cast<int>(text.count(QLatin1Char('\n'))) + 1;
            if (need > room.width())
                fault(QStringLiteral("\"%1\" needs %2 px, has %3").arg(text).arg(need).arg(room.width()));
            if (lines * fm.height() > room.height())
                fault(QStringLiteral("\"%1\" needs %2 px of height, has %3")
                          .arg(text)
                          .arg(lines * fm.height())
                          .arg(room.height()));
            continue;
        }
        if (auto* button = qobject_cast<QPushButton*>(w)) {
            if (button->text().isEmpty()) continue;
            const QFontMetrics fm(button->font());
            const int margin = button->style()->pixelMetric(QStyle::PM_ButtonMargin, nullptr, button);
            const int frame = button->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, button);
            const QString text = PlainCaption(button->text());
            const int iconRoom = button->icon().isNull() ? 0 : button->iconSize().width() + 4;
            const int need = fm.horizontalAdvance(text) + iconRoom + 2 * frame + margin;
            if (need > size.width())
                fault(QStringLiteral("\"%1\" needs %2 px, has %3").arg(text).arg(need).arg(size.width()));
            if (fm.height() + 2 * frame > size.height())
                fault(QStringLiteral("\"%1\" needs %2 px of height, has %3")
                          .arg(text)
                          .arg(fm.height() + 2 * frame)
                          .arg(size.height()));
            continue;
        }
        if (auto* bar = qobject_cast<QTabBar*>(w)) {
            // Each tab shown holds its caption.
            const QFontMetrics fm(bar->font());
            for (int i = 0; i < bar->count(); ++i) {
                if (!bar->isTabVisible(i)) continue;
                const QString text = PlainCaption(bar->tabText(i));
                if (fm.horizontalAdvance(text) > bar->tabRect(i).width())
                    fault(QStringLiteral("tab \"%1\" needs %2 px, has %3")
                              .arg(text)
                              .arg(fm.horizontalAdvance(text))
                              .arg(bar->tabRect(i).width()));
            }
            continue;
        }
        auto* tree = qobject_cast<QTreeWidget*>(w);
        // A folder tree scrolls sideways by design; report lists show their rows whole.
        if (tree && (tree->rootIsDecorated() || tree->isHeaderHidden())) continue;
        if (tree) {
            // A report list's captions and values fit their columns.
            const QFontMetrics fm(tree->font());
            const int pad = 2 * (tree->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, tree) + 1);
            for (int r = 0; r < tree->topLevelItemCount(); ++r)
                for (int c = 0; c < tree->columnCount(); ++c) {
                    const QString text = tree->topLevelItem(r)->text(c);
                    const int need = fm.horizontalAdvance(text) + pad;
                    if (!text.isEmpty() && need > tree->columnWidth(c))
                        fault(QStringLiteral("\"%1\" needs %2 px in column %3, has %4")
                                  .arg(text)
                                  .arg(need)
                                  .arg(c)
                                  .arg(tree->columnWidth(c)));
                }
            // The columns fit the list without scrolling sideways.
            int total = 0;
            for (int c = 0; c < tree->columnCount(); ++c)
                total += tree->columnWidth(c);
            if (total > tree->viewport()->width())
                fault(QStringLiteral("columns need %1 px, the list shows %2")
                          .arg(total)
                          .arg(tree->viewport()->width()));
            continue;
        }
        const bool control = qobject_cast<QAbstractButton*>(w) || qobject_cast<QAbstractSpinBox*>(w) ||
                             qobject_cast<QLineEdit*>(w) || qobject_cast<QComboBox*>(w) ||
                             qobject_cast<QSlider*>(w) || qobject_cast<QProgressBar*>(w);
        if (!control) continue;
        // A button without a caption is a glyph of its own size.
        if (auto* b = qobject_cast<QAbstractButton*>(w); b && b->text().isEmpty()) continue;
        const QSize least = w->minimumSizeHint();
        if (least.isValid() && (size.width() < least.width() || size.height() < least.height()))
            fault(QStringLiteral("%1x%2, below its least %3x%4")
                      .arg(size.width())
                      .arg(size.height())
                      .arg(least.width())
                      .arg(least.height()));
    }
    return faults;
}

// Shows top, lets it lay out and checks it with every page of its tab and
// page stacks in front in turn; each fault names the page it was seen on.
inline QStringList ShownLayoutFaults(QWidget* top) {
    top->show();
    (void)QTest::qWaitForWindowExposed(top);
    QApplication::processEvents();
    QStringList faults = LayoutFaults(top);
    for (QStackedWidget* stack : top->findChildren<QStackedWidget*>()) {
        auto* tabs = qobject_cast<QTabWidget*>(stack->parentWidget());
        if (!stack->isVisibleTo(top) && !tabs) continue;
        QWidget* front = stack->currentWidget();
        for (int i = 0; i < stack->count(); ++i) {
            if (tabs && !tabs->isTabVisible(i)) continue;
            if (tabs)
                tabs->setCurrentIndex(i);
            else
                stack->setCurrentIndex(i);
            QApplication::processEvents();
            for (const QString& f : LayoutFaults(top))
                if (!faults.contains(f))
                    faults << f + QStringLiteral(" (page %1)").arg(stack->widget(i)->objectName());
        }
        if (tabs)
            tabs->setCurrentWidget(front);
        else
            stack->setCurrentWidget(front);
    }
    return faults;
}

} // namespace lumi::tests
