// The folder chooser of the copy and move commands and of the conversion: a
// folder tree and a combo box that follows the tree's selection, takes typed
// paths and remembers the folders confirmed since the program started,
// newest first.
#pragma once

#include <QDialog>

class QComboBox;
class QPushButton;

namespace lumi::controls {
class TDirTree;
}

namespace lumi::browser {

class TReqFolderDlg : public QDialog {
    Q_OBJECT
public:
    explicit TReqFolderDlg(QWidget* parent = nullptr);
    ~TReqFolderDlg() override;

    QComboBox* Folder;
    controls::TDirTree* DirTree;
    QPushButton* OKBtn;
    QPushButton* CancelBtn;

    // Shows the dialog modally; the Folder text when it ended with OK, else "".
    QString Execute();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void reject() override;

private:
    void OKClick();
    void FolderDblClick();
    void TakeTreeFolder();
};

// The program's folder chooser once it is created, else null.
extern TReqFolderDlg* ReqFolderDlg;

} // namespace lumi::browser
