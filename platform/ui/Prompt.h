// The one door through which every message box and modal dialog of the
// programs passes. In normal runs it shows a real QMessageBox or runs the
// dialog; tests switch it to scripted mode, queue the answers, and any prompt
// that was not scripted is reported as a test failure instead of blocking.
#pragma once

#include <QDialog>
#include <QMessageBox>
#include <QString>
#include <deque>
#include <functional>
#include <vector>

class QWidget;

namespace lumi::platform {

// The results a modal dialog ends with: mrOk for OK (what accept() sets),
// mrCancel for Cancel, mrNone for no answer (what QDialog's own reject()
// sets, and what a refused input resets the result to). A dialog with more
// answers (the collision dialog) has its own values beside these, and Exec
// hands back whichever the dialog ended with.
enum TModalResult : int { mrNone = 0, mrOk = 1, mrCancel = 2 };
static_assert(int(mrNone) == int(QDialog::Rejected) && int(mrOk) == int(QDialog::Accepted));

using TPromptButton = QMessageBox::StandardButton;
using TPromptButtons = QMessageBox::StandardButtons;

struct TPromptRequest {
    QString Caption;
    QString Text;
    QMessageBox::Icon Icon = QMessageBox::NoIcon;
    TPromptButtons Buttons = QMessageBox::Ok;
    TPromptButton DefaultButton = QMessageBox::NoButton;
};

class Prompt {
public:
    // Shows a message box and returns the button chosen.
    static TPromptButton MessageBox(QWidget* parent, const TPromptRequest& request);
    static TPromptButton Show(QWidget* parent, const QString& text, const QString& caption,
                              QMessageBox::Icon icon = QMessageBox::Information,
                              TPromptButtons buttons = QMessageBox::Ok,
                              TPromptButton defaultButton = QMessageBox::NoButton);

    // Runs a modal dialog and returns its result: a TModalResult, or the
    // value of its own that a dialog sets with done().
    static int Exec(QDialog* dialog);

    // Scripted mode: answers come from the queue in order.
    using TDialogScript = std::function<int(QDialog*)>;
    static void SetScripted(bool scripted);
    static bool Scripted();
    static void ScriptAnswer(TPromptButton answer);
    static void ScriptDialog(TDialogScript script);
    static void ClearScript();
    // Prompts seen in scripted mode, answered or not, oldest first.
    static const std::vector<TPromptRequest>& History();
    static void ClearHistory();
    // Number of script entries not used yet.
    static int PendingAnswers();
    // Called for a prompt with no scripted answer; the tests' main fails the
    // running test here. The prompt then answers Cancel (or its default).
    static void SetUnscriptedHandler(std::function<void(const QString& what)> handler);
};

} // namespace lumi::platform
