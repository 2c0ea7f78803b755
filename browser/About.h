// The about box: the program's icon, name and version. One box is created
// hidden when the program starts and shown modally by the info command.
#pragma once

#include <QDialog>

class QLabel;
class QPushButton;

namespace lumi::browser {

class TAboutBox : public QDialog {
    Q_OBJECT
public:
    explicit TAboutBox(QWidget* parent = nullptr);
    ~TAboutBox() override;

    QLabel* ProgramIcon;
    QLabel* ProductName;
    QLabel* Version;
    QPushButton* OKButton;

    // Shows the application's icon, as it is when the box is created.
    void FormCreate();

protected:
    void keyPressEvent(QKeyEvent* event) override;
};

// The program's about box once it is created, else null.
extern TAboutBox* AboutBox;

} // namespace lumi::browser
