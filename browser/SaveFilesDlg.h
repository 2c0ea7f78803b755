// The "Save files as" dialog of a conversion of several files: the mask the
// target names are made from and the folder they are written to.
#pragma once

#include <QDialog>

class QLabel;
class QLineEdit;
class QPushButton;

namespace lumi::browser {

class TSaveMultipleFilesDlg : public QDialog {
    Q_OBJECT
public:
    explicit TSaveMultipleFilesDlg(QWidget* parent = nullptr);

    QLabel* Label1;
    QLabel* Label2;
    QLineEdit* Filename;
    QLineEdit* Folder;
    QPushButton* FindFolder;
    QPushButton* OKBtn;
    QPushButton* CancelBtn;

    // Lets the user pick the folder in the folder chooser.
    void FindFolderClick();

protected:
    void showEvent(QShowEvent* event) override;
};

// True when closed with OK; mask and folder then hold the edits' texts.
bool ExecSaveFilesDlg(QString& mask, QString& folder);

} // namespace lumi::browser
