/*
 * Connects the file operations to the prompt service and to a Qt progress dialog.
 * InstallFileOpDialogs gives SetFileOpDialogs a question function and a factory for progress
 * windows. A question becomes a message box whose buttons are read from the Buttons table, which
 * maps each answer flag to a button and back. A progress window wraps an application-modal
 * QProgressDialog.
 */
#include "platform/ui/FileOpDialogs.h"

#include "platform/NativeNames.h"
#include "platform/ShellFileOp.h"
#include "platform/ui/Prompt.h"

#include <QPointer>
#include <QProgressDialog>

#include <utility>

namespace lumi::platform {

namespace {

// The buttons of the message box and the answers they stand for.
constexpr std::pair<TFileOpAnswer, TPromptButton> Buttons[] = {
    {faYes, QMessageBox::Yes},       {faYesToAll, QMessageBox::YesToAll}, {faNo, QMessageBox::No},
    {faCancel, QMessageBox::Cancel}, {faRetry, QMessageBox::Retry},       {faSkip, QMessageBox::Ignore},
    {faOk, QMessageBox::Ok}};

TPromptButton ButtonOf(TFileOpAnswer answer) {
    for (const auto& [a, button] : Buttons)
        if (a == answer) return button;
    // An answer missing from the table gives NoButton, so the message box gets no default.
    return QMessageBox::NoButton;
}

TFileOpAnswer AnswerOf(TPromptButton button) {
    for (const auto& [answer, b] : Buttons)
        if (b == button) return answer;
    return faNone;
}

TFileOpAnswer AskWithPrompt(const TFileOpQuestion& q) {
    TPromptButtons buttons;
    // q.Answers is a set of answer flags; each flag in it adds its button.
    for (const auto& [answer, button] : Buttons)
        if (q.Answers & answer) buttons |= button;
    const QMessageBox::Icon icon = q.Kind == fqError     ? QMessageBox::Critical
                                   : q.Kind == fqWarning ? QMessageBox::Warning
                                                         : QMessageBox::Question;
    // A button that is not in the table comes back as faNone.
    return AnswerOf(Prompt::Show(q.Owner, q.Text, q.Caption, icon, buttons, ButtonOf(q.Default)));
}

class TProgressDialogWindow final : public TFileOpProgressWindow {
public:
    TProgressDialogWindow(QWidget* owner, const QString& text)
        : FDialog(new QProgressDialog(text, QStringLiteral("Cancel"), 0, 1000, owner)) {
        FDialog->setWindowModality(Qt::ApplicationModal);
        // The dialog shows at once and neither closes nor resets when it reaches its maximum, so
        // Cancelled still reads the dialog until the window is destroyed.
        FDialog->setMinimumDuration(0);
        FDialog->setAutoClose(false);
        FDialog->setAutoReset(false);
        FDialog->show();
    }
    ~TProgressDialogWindow() override {
        if (FDialog) {
            FDialog->hide();
            FDialog->deleteLater();
        }
    }
    void SetText(const QString& text) override {
        if (FDialog) FDialog->setLabelText(ShownName(text));
    }
    void SetPosition(int permille) override {
        if (FDialog) FDialog->setValue(permille);
    }
    // A dialog already destroyed along with its owner reads as not cancelled.
    bool Cancelled() const override { return FDialog && FDialog->wasCanceled(); }

private:
    // Its owner may take it along when it closes during the work.
    QPointer<QProgressDialog> FDialog;
};

} // namespace

void InstallFileOpDialogs() {
    SetFileOpDialogs({AskWithPrompt, [](QWidget* owner, const QString& text) {
                          return std::unique_ptr<TFileOpProgressWindow>(
                              std::make_unique<TProgressDialogWindow>(owner, text));
                      }});
}

} // namespace lumi::platform
