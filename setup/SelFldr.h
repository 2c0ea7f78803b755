// Setup's folder chooser, "Choose Directory": the folder tree of the
// browser, an edit for a new subfolder to be made below the chosen folder,
// and a label that shows the resulting install folder.
#pragma once

#include <QDialog>

class QLabel;
class QLineEdit;
class QPushButton;

namespace lumi::controls {
class TDirTree;
}

namespace lumi::setup {

class TSelFolder : public QDialog {
    Q_OBJECT
public:
    explicit TSelFolder(QWidget* parent = nullptr);

    QLineEdit* NameEdit;
    QLabel* DirName;
    controls::TDirTree* DirTree;
    QPushButton* OKBtn;
    QPushButton* CancelBtn;

    // The tree's folder joined with the new subfolder's name, shown in DirName and its hint.
    void DirTreeDirChange();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Characters a folder name cannot hold are not taken from the keyboard.
    bool NameEditKeyPress(const QString& typed) const;
};

} // namespace lumi::setup
