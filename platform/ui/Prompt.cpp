/*
 * Shows message boxes and dialogs for real, or in scripted mode answers them from a queue without
 * showing anything. One static TPromptState holds the mode, the queue of scripted answers (a
 * button for a message box, a function for a dialog), the history of the requests seen while
 * scripted, and a handler told about each prompt the queue could not answer. MessageBox and Exec
 * each take the queue's front entry only when it is of their own kind. Otherwise the entry stays
 * queued and a fallback answer is returned.
 */
#include "platform/ui/Prompt.h"

#include "platform/NativeNames.h"

#include <QApplication>
#include <QDialog>
#include <QMutex>
#include <QWindow>
#include <variant>

namespace lumi::platform {

namespace {

struct TScriptEntry {
    std::variant<TPromptButton, Prompt::TDialogScript> Answer;
};

struct TPromptState {
    bool Scripted = false;
    std::deque<TScriptEntry> Queue;
    std::vector<TPromptRequest> History;
    std::function<void(const QString&)> Unscripted;
};

TPromptState& State() {
    static TPromptState state;
    return state;
}

// Prefers the answer that does least: Yes|No|Cancel gives Cancel, Yes|No gives No, and Ok with no
// default gives Ok.
TPromptButton FallbackAnswer(const TPromptRequest& request) {
    if (request.Buttons & QMessageBox::Cancel) return QMessageBox::Cancel;
    if (request.Buttons & QMessageBox::No) return QMessageBox::No;
    if (request.DefaultButton != QMessageBox::NoButton) return request.DefaultButton;
    return QMessageBox::Ok;
}

// The window a prompt was opened from: the active one (a viewer's menu
// command runs while the viewer is active, though the main window may do
// the work), else the caller's.
QWidget* OpenerWindow(QWidget* parent) {
    // The active window counts only while it is visible and not minimised.
    QWidget* active = QApplication::activeWindow();
    if (active && active->isVisible() && !active->isMinimized()) return active;
    return parent ? parent->window() : nullptr;
}

// A visible stay-on-top window (a viewer) would cover a normal dialog.
bool StayOnTopShown(const QWidget* except) {
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w == except || !w->isVisible() || w->isMinimized()) continue;
        const Qt::WindowType type = w->windowType();
        // Popups, tool tips and tool windows are not taken as covering windows.
        if (type == Qt::Popup || type == Qt::ToolTip || type == Qt::Tool) continue;
        if (w->windowFlags().testFlag(Qt::WindowStaysOnTopHint)) return true;
    }
    return false;
}

// Makes the dialog transient for the opener and, while a stay-on-top window
// shows, stay on top itself, so that it opens above the window it came from.
// Returns the flags to put back afterwards.
Qt::WindowFlags PlaceAbove(QWidget* dialog, QWidget* opener) {
    const Qt::WindowFlags before = dialog->windowFlags();
    // The flag is added only when the dialog lacks it, and the flags from before are returned so
    // that the caller can put them back.
    if (StayOnTopShown(dialog) && !before.testFlag(Qt::WindowStaysOnTopHint))
        dialog->setWindowFlag(Qt::WindowStaysOnTopHint, true);
    if (opener && opener != dialog) {
        // winId creates the native window, so windowHandle is not null afterwards; the opener
        // needs one too for setTransientParent.
        dialog->winId();
        if (QWindow* handle = dialog->windowHandle()) {
            opener->winId();
            handle->setTransientParent(opener->windowHandle());
        }
    }
    return before;
}

} // namespace

TPromptButton Prompt::MessageBox(QWidget* parent, const TPromptRequest& asked) {
    // A message may hold a file's name: its undecodable bytes show as such.
    TPromptRequest request = asked;
    request.Text = ShownName(request.Text);
    request.Caption = ShownName(request.Caption);
    auto& s = State();
    if (!s.Scripted) {
        QWidget* opener = OpenerWindow(parent);
        QMessageBox box(request.Icon, request.Caption, request.Text, request.Buttons,
                        opener ? opener : parent);
        if (request.DefaultButton != QMessageBox::NoButton) box.setDefaultButton(request.DefaultButton);
        PlaceAbove(&box, opener);
        // exec answers the standard button that closed the box.
        return static_cast<TPromptButton>(box.exec());
    }
    s.History.push_back(request);
    // A dialog script at the front is left in place for the next Exec.
    if (!s.Queue.empty() && std::holds_alternative<TPromptButton>(s.Queue.front().Answer)) {
        auto answer = std::get<TPromptButton>(s.Queue.front().Answer);
        s.Queue.pop_front();
        return answer;
    }
    if (s.Unscripted) s.Unscripted("unscripted message box: \"" + request.Text + "\"");
    return FallbackAnswer(request);
}

TPromptButton Prompt::Show(QWidget* parent, const QString& text, const QString& caption,
                           QMessageBox::Icon icon, TPromptButtons buttons, TPromptButton defaultButton) {
    return MessageBox(parent, TPromptRequest{caption, text, icon, buttons, defaultButton});
}

int Prompt::Exec(QDialog* dialog) {
    auto& s = State();
    if (!s.Scripted) {
        const Qt::WindowFlags before = PlaceAbove(dialog, OpenerWindow(dialog->parentWidget()));
        const int result = dialog->exec();
        // The flags are set back only when PlaceAbove changed them.
        if (dialog->windowFlags() != before) dialog->setWindowFlags(before);
        return result;
    }
    TPromptRequest seen;
    seen.Caption = dialog->windowTitle();
    // A dialog goes into the history under its class name, with its title as the caption.
    seen.Text = QStringLiteral("<dialog %1>").arg(dialog->metaObject()->className());
    s.History.push_back(seen);
    if (!s.Queue.empty() && std::holds_alternative<TDialogScript>(s.Queue.front().Answer)) {
        auto script = std::get<TDialogScript>(s.Queue.front().Answer);
        s.Queue.pop_front();
        return script(dialog);
    }
    if (s.Unscripted) s.Unscripted("unscripted dialog: " + seen.Text + " \"" + seen.Caption + "\"");
    // An unscripted dialog counts as rejected.
    return QDialog::Rejected;
}

void Prompt::SetScripted(bool scripted) {
    State().Scripted = scripted;
}
bool Prompt::Scripted() {
    return State().Scripted;
}
void Prompt::ScriptAnswer(TPromptButton answer) {
    State().Queue.push_back({answer});
}
void Prompt::ScriptDialog(TDialogScript script) {
    State().Queue.push_back({std::move(script)});
}
// Clears only the queued answers; the history stays.
void Prompt::ClearScript() {
    State().Queue.clear();
}
const std::vector<TPromptRequest>& Prompt::History() {
    return State().History;
}
void Prompt::ClearHistory() {
    State().History.clear();
}
int Prompt::PendingAnswers() {
    return static_cast<int>(State().Queue.size());
}
void Prompt::SetUnscriptedHandler(std::function<void(const QString&)> handler) {
    State().Unscripted = std::move(handler);
}

} // namespace lumi::platform
