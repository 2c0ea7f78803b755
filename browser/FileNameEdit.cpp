// Key filtering of the name edits; see FileNameEdit.h.
#include "browser/FileNameEdit.h"

#include "controls/FileUtils.h"

#include <QApplication>
#include <QKeyEvent>

namespace lumi::browser {

namespace {

// The edit's text as the dialogs read it: at most this many characters.
constexpr qsizetype TextReadLimit = 255;

} // namespace

TFileNameEdit::TFileNameEdit(TInvalidKeyFeedback feedback, QWidget* parent)
    : QLineEdit(parent), FFeedback(feedback) {}

void TFileNameEdit::keyPressEvent(QKeyEvent* event) {
    const QString typed = event->text();
    if (typed.size() == 1 && !(event->modifiers() & (Qt::ControlModifier | Qt::AltModifier))) {
        const QChar c = typed[0];
        if (!controls::ValidFileNameChar(c)) {
            if (FFeedback == ikBeep) QApplication::beep();
            event->accept();
            return;
        }
        // Without an extension to bring back, the dot is typed as it is.
        const qsizetype length = std::min(text().size(), TextReadLimit);
        if (c == QLatin1Char('.') && !Extension.isEmpty() && !hasSelectedText() &&
            cursorPosition() == length) {
            const int at = cursorPosition();
            insert(Extension);
            setSelection(at + 1, int(Extension.size()) - 1);
            event->accept();
            return;
        }
    }
    QLineEdit::keyPressEvent(event);
}

} // namespace lumi::browser
