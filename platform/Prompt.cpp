/*
 * Routes message boxes and modal dialogs through one place so that, once scripted mode is on, no
 * window is shown. Each request is added to a history and answered from a shared queue that holds
 * button answers and dialog scripts, consumed front first. When no answer is queued, the
 * unscripted handler is told and a fallback answer is returned. All of this state is one
 * process-wide static reached through State(), and a front entry of the wrong kind stays in place
 * for the next call.
 */
#include "platform/Prompt.h"

#include <QDialog>
#include <QMutex>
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

// Picks the most cautious answer when nothing is scripted: Cancel, then No, then the default
// button, then Ok. For Yes|No buttons, for example, this gives No.
TPromptButton FallbackAnswer(const TPromptRequest& request) {
    if (request.Buttons & QMessageBox::Cancel) return QMessageBox::Cancel;
    if (request.Buttons & QMessageBox::No) return QMessageBox::No;
    if (request.DefaultButton != QMessageBox::NoButton) return request.DefaultButton;
    return QMessageBox::Ok;
}

} // namespace

TPromptButton Prompt::MessageBox(QWidget* parent, const TPromptRequest& request) {
    auto& s = State();
    if (!s.Scripted) {
        QMessageBox box(request.Icon, request.Caption, request.Text, request.Buttons, parent);
        if (request.DefaultButton != QMessageBox::NoButton) box.setDefaultButton(request.DefaultButton);
        return static_cast<TPromptButton>(box.exec());
    }
    s.History.push_back(request);
    // Only a button answer at the front is used; a dialog script there stays queued for the next
    // Exec.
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
    if (!s.Scripted) return dialog->exec();
    // A dialog is recorded by its title and class name, for example "<dialog QFileDialog>", so the
    // history can be checked in the same way as message boxes.
    TPromptRequest seen;
    seen.Caption = dialog->windowTitle();
    seen.Text = QStringLiteral("<dialog %1>").arg(dialog->metaObject()->className());
    s.History.push_back(seen);
    if (!s.Queue.empty() && std::holds_alternative<TDialogScript>(s.Queue.front().Answer)) {
        auto script = std::get<TDialogScript>(s.Queue.front().Answer);
        s.Queue.pop_front();
        return script(dialog);
    }
    if (s.Unscripted) s.Unscripted("unscripted dialog: " + seen.Text + " \"" + seen.Caption + "\"");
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
