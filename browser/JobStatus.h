// The job window of a conversion of several files: what is being done, a
// Cancel button and, once something failed, the error report. It is
// modeless, refuses to close while the job runs and frees itself on close.
#pragma once

#include <QDialog>

class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace lumi::browser {

class TStatusForm : public QDialog {
    Q_OBJECT
public:
    explicit TStatusForm(QWidget* parent = nullptr);

    QLabel* Image1;
    QLabel* ActionLabel;
    QLabel* Mainlabel;
    QLabel* Filename;
    QPushButton* CancelBtn;
    QLabel* ErrorLabel;
    QPlainTextEdit* ErrorMemo;

    // Shows the report the first time; text becomes its next line.
    void AddError(const QString& text);
    void JobDone();
    void CancelBtnClick();

    bool Done() const { return FDone; }
    bool ErrorsShown() const { return FErrorsShown; }
    bool Cancelled() const { return FCancelled; }
    void SetCancelled(bool value) { FCancelled = value; }

    // The client area keeps its width; the job sets how much of it shows.
    void SetClientHeight(int height);

    static constexpr int ClientWidth = 318;
    static constexpr int DesignedHeight = 239;

protected:
    void closeEvent(QCloseEvent* event) override;
    // Escape is the Cancel button's, as the dialog's cancel button.
    void reject() override;

private:
    bool FDone = false;
    bool FErrorsShown = false;
    bool FCancelled = false;
};

// A new job window, shown; it frees itself when closed.
TStatusForm* ShowJobStatus();

} // namespace lumi::browser
