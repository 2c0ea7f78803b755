// The rename dialog of the thumbnail view: the current name, shown but not
// editable, and the new name with its base name selected, so typing replaces
// the base name and keeps the extension.
#pragma once

#include <QDialog>

class QLabel;
class QLineEdit;
class QPushButton;

namespace lumi::browser {

class TFileNameEdit;

class TRenFileDlg : public QDialog {
    Q_OBJECT
public:
    explicit TRenFileDlg(QWidget* parent = nullptr);
    ~TRenFileDlg() override;

    QLineEdit* OldName;
    TFileNameEdit* NewName;
    // The name being renamed, exactly; the fields show it with U+FFFD for
    // the bytes that do not decode.
    QString ExactName;
    QLabel* Label1;
    QLabel* Label2;
    QPushButton* OKBtn;
    QPushButton* CancelBtn;

    // Shows the dialog for the file name name (no folder); true when it
    // ended with OK. False at once for an empty name.
    bool Execute(const QString& name);

protected:
    void showEvent(QShowEvent* event) override;
    void reject() override;

private:
    void SelectBaseName();
};

// The rename dialog once it has been used, else null.
extern TRenFileDlg* RenFileDlg;

// Runs the rename dialog (created on first use) for name and sets name to the
// typed text; true when the dialog ended with OK.
bool ExecRenameDlg(QString& name);

} // namespace lumi::browser
