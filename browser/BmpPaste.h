// Saving a picture from the clipboard as a bitmap file: a small dialog that
// previews the picture fitted into a square, proposes a file name in the
// shown folder and asks before it replaces a file of that name.
#pragma once

#include <QDialog>
#include <QImage>
#include <QPoint>
#include <QString>

class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;

namespace lumi::browser {

// Fits width x height into box keeping the aspect ratio and returns the
// factor the image was divided by. The side that overflows most (height on
// ties) fills the box; small images are enlarged; the other side is
// truncated, not rounded. An empty box or image gives 0 x 0 and factor 0.
float FitImageRect(int& width, int& height, QPoint box);

class TBmpPasteDlg : public QDialog {
    Q_OBJECT
public:
    explicit TBmpPasteDlg(QWidget* parent = nullptr);
    ~TBmpPasteDlg() override;

    QFrame* Bevel1;
    QLabel* Image;
    QLabel* Label1;
    QLineEdit* Filename;
    QPushButton* OKBtn;
    QPushButton* CancelBtn;

    // Shows the dialog for the clipboard's picture and, on OK, saves it as a
    // BMP file named by the edit in folder; true when it ended with OK.
    bool Execute(const QString& folder);

    // The size the preview was drawn at, for tests.
    QSize PreviewSize() const { return FPreviewSize; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void OKBtnClick();
    QString TargetPath() const;

    QImage ClipBitmap; // the clipboard picture; only while Execute runs
    QString TargetFolder;
    QSize FPreviewSize;
};

// The dialog once it has been used, else null.
extern TBmpPasteDlg* BmpPasteDlg;

// Runs the dialog (made on first use with owner as its parent, then kept)
// for folder; true on OK.
bool SaveClipboardBitmap(QWidget* owner, const QString& folder);

} // namespace lumi::browser
