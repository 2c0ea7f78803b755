// Setup's one window, a wizard whose pages sit on top of each other: the
// install pages (start, licence, folder, shortcuts, copying, finish), the two
// removal pages, and the developer's page that packs the help archive. The
// page shown first and the caption follow from the program's own name and
// its first parameter.
#pragma once

#include <QStringList>
#include <QWidget>
#include <array>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QStackedWidget;

namespace lumi::setup {

class TSelFolder;

enum TSetupPage : int {
    spStart,
    spLicence,
    spDirectory,
    spGroups,
    spInstall,
    spFinish,
    spDeinst1,
    spDeinst2,
    spCompile,
    spPageCount
};

class TForm1 : public QWidget {
    Q_OBJECT
public:
    // ownFileName: the program's file name without its folder; params: the
    // command-line parameters without the program.
    TForm1(const QString& ownFileName, const QStringList& params, QWidget* parent = nullptr);
    ~TForm1() override;

    QStackedWidget* Pages;
    QLabel* Warning;
    QPlainTextEdit* Memo1;
    QLineEdit* DirName;
    QCheckBox* MkGroup;
    QCheckBox* MkMenuItem;
    QCheckBox* MkLink;
    QLabel* InstAction;
    QProgressBar* ProgressBar;
    QPushButton* DoInstall;
    QPushButton* CancelBtn4;
    QPushButton* BackBtn4;
    QCheckBox* Launch;
    QLabel* RegRem;
    QLabel* LinkRem;
    QLabel* ProgRem;
    QLabel* LastStep;
    QLabel* DosBox;
    QLineEdit* JD;
    int DoInstallTag = 0;

    TSelFolder* SelFolder() const { return FSelFolder; }
    // The button Enter presses on a page, and the one Escape presses (or nullptr).
    QPushButton* DefaultButton(int page) const { return FDefault[std::size_t(page)]; }
    QPushButton* CancelButton(int page) const { return FCancel[std::size_t(page)]; }
    // A page's button by its caption, for the tests and the keyboard.
    QPushButton* Button(int page, const QString& caption) const;

    void FormCreate(const QString& ownFileName, const QStringList& params);
    void NextPage();
    void BackBtnClick();
    void Button4Click();
    void Button10Click();
    void Button12Click();
    void Button9Click();
    void DoInstallClick();
    void Button14Click();
    void Button3Click();
    void Button5Click();
    void Button20Click();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    QWidget* AddPage(TSetupPage page);
    QLabel* AddLabel(QWidget* page, const QString& text, int x, int y, int w = 364, int h = 18);
    QLabel* AddTitle(QWidget* page, const QString& text);
    QPushButton* AddButton(TSetupPage page, const QString& text, int x, void (TForm1::*handler)(),
                           bool isDefault = false, bool isCancel = false, int width = 75);
    void Status(const QString& text);
    void Progress(int value);
    void RunRemovalStep(QLabel* label, void (*step)());
    // The install steps in their order; false at the first that fails.
    bool RunInstallSteps();
    // True when the install may replace what stands at its files' names in
    // the install folder without an earlier install's word for it: nothing
    // does, or the user says Yes to the one question listing them.
    bool MayReplaceFiles();

    TSelFolder* FSelFolder;
    std::array<QWidget*, spPageCount> FPages{};
    std::array<QPushButton*, spPageCount> FDefault{};
    std::array<QPushButton*, spPageCount> FCancel{};
    bool FCentred = false;
};

} // namespace lumi::setup
