// The clipboard picture dialog; see BmpPaste.h.
#include "browser/BmpPaste.h"

#include "platform/DropFiles.h"
#include "platform/FileSystem.h"
#include "platform/ui/Prompt.h"

#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <cerrno>
#include <cstring>

#include <cmath>

namespace lumi::browser {

TBmpPasteDlg* BmpPasteDlg = nullptr;

namespace {

// Side of the square preview in pixels; the bevel at 8,8 with side 161 leaves an 8 pixel margin
// around the label at 16,16 (145 + 2 × 8 = 161).
constexpr int PreviewBox = 145;

} // namespace

// Each side is divided by the larger of the two ratios. For example, 290 x 100 into 145 x 145
// gives rx 2.0 and ry about 0.69, so the width becomes 145, the height becomes trunc(100 / 2.0) =
// 50, and the result is 2.0.
float FitImageRect(int& width, int& height, QPoint box) {
    if (box.x() <= 0 || box.y() <= 0 || width <= 0 || height <= 0) {
        width = 0;
        height = 0;
        return 0.0f;
    }
    const float rx = static_cast<float>(width) / static_cast<float>(box.x());
    const float ry = static_cast<float>(height) / static_cast<float>(box.y());
    if (rx > ry) {
        width = box.x();
        height = static_cast<int>(std::trunc(static_cast<float>(height) / rx));
        return rx;
    }
    height = box.y();
    width = static_cast<int>(std::trunc(static_cast<float>(width) / ry));
    return ry;
}

TBmpPasteDlg::TBmpPasteDlg(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("BmpPasteDlg"));
    setWindowTitle(QStringLiteral("Save Clipboard"));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                   Qt::MSWindowsFixedSizeDialogHint);
    setFixedSize(380, 177);

    Bevel1 = new QFrame(this);
    Bevel1->setObjectName(QStringLiteral("Bevel1"));
    Bevel1->setFrameStyle(QFrame::Box | QFrame::Sunken);
    Bevel1->setGeometry(8, 8, 161, 161);
    Image = new QLabel(this);
    Image->setObjectName(QStringLiteral("Image"));
    Image->setGeometry(16, 16, PreviewBox, PreviewBox);
    Image->setAlignment(Qt::AlignCenter);

    Filename = new QLineEdit(this);
    Filename->setObjectName(QStringLiteral("Filename"));
    Filename->setGeometry(184, 36, 186, 22);
    Label1 = new QLabel(QStringLiteral("&Save Graphic as:"), this);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setGeometry(184, 16, 186, 18);
    Label1->setBuddy(Filename);

    OKBtn = new QPushButton(QStringLiteral("OK"), this);
    OKBtn->setObjectName(QStringLiteral("OKBtn"));
    OKBtn->setDefault(true);
    OKBtn->setGeometry(184, 140, 88, 26);
    CancelBtn = new QPushButton(QStringLiteral("Cancel"), this);
    CancelBtn->setObjectName(QStringLiteral("CancelBtn"));
    CancelBtn->setGeometry(282, 140, 88, 26);
    connect(OKBtn, &QPushButton::clicked, this, [this] { OKBtnClick(); });
    connect(CancelBtn, &QPushButton::clicked, this, [this] { done(platform::mrCancel); });
}

// A dialog made by other code leaves the shared pointer alone when it is destroyed.
TBmpPasteDlg::~TBmpPasteDlg() {
    if (BmpPasteDlg == this) BmpPasteDlg = nullptr;
}

QString TBmpPasteDlg::TargetPath() const {
    return TargetFolder + Filename->text();
}

// Each showing resets the proposed name and reads the clipboard anew. The preview is painted over
// white, so transparent parts show white. An empty clipboard fits to 0 x 0 and leaves the label
// cleared.
void TBmpPasteDlg::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    Filename->setText(QStringLiteral("Clipboard.bmp"));
    const QClipboard* clipboard = QGuiApplication::clipboard();
    // The picture is taken at show time, so Execute saves what the preview showed, not what the
    // clipboard holds when OK is pressed.
    ClipBitmap = clipboard ? clipboard->image() : QImage();
    int w = ClipBitmap.width();
    int h = ClipBitmap.height();
    FitImageRect(w, h, QPoint(PreviewBox, PreviewBox));
    FPreviewSize = QSize(w, h);
    if (w > 0 && h > 0) {
        QPixmap preview(w, h);
        preview.fill(Qt::white);
        QPainter painter(&preview);
        painter.drawImage(QRect(0, 0, w, h), ClipBitmap);
        painter.end();
        Image->setPixmap(preview);
    } else {
        Image->clear();
    }
}

// Returning without done() keeps the dialog open, so the user can type another name.
void TBmpPasteDlg::OKBtnClick() {
    // A name with a folder part would write outside the shown folder.
    if (!platform::IsPlainFileName(Filename->text())) {
        QApplication::beep();
        return;
    }
    // Only a path that FileStatus reports asks for confirmation; answering No keeps the dialog
    // open.
    if (platform::FileStatus(TargetPath()) &&
        platform::Prompt::Show(this, QStringLiteral("Replace existing file?"), QString(),
                               QMessageBox::Question, QMessageBox::Yes | QMessageBox::No) == QMessageBox::No)
        return; // stays open for another name
    done(platform::mrOk);
}

bool TBmpPasteDlg::Execute(const QString& folder) {
    // The result and the picture are cleared first, so that nothing from an earlier run counts if
    // this showing ends without OK.
    ClipBitmap = QImage();
    setResult(0);
    TargetFolder = folder;
    // TargetPath appends the edit's text directly, so the folder needs the separator. For example,
    // "/pics" becomes "/pics/", and the target becomes "/pics/Clipboard.bmp".
    if (!TargetFolder.endsWith(QLatin1Char('/'))) TargetFolder += QLatin1Char('/');
    const bool ok = platform::Prompt::Exec(this) == platform::mrOk;
    // An empty picture saves nothing. The file is written whole or not at
    // all, so a replaced file is never lost; a save that fails says so.
    if (ok && !ClipBitmap.isNull()) {
        QByteArray bytes;
        QBuffer buffer(&bytes);
        // The BMP is encoded in memory first, so the replacement gets the whole file in one Write,
        // and an encoding failure never touches the target.
        bool encoded = buffer.open(QIODevice::WriteOnly) && ClipBitmap.save(&buffer, "BMP");
        const platform::TReplaceResult result =
            encoded ? platform::ReplaceFileContents(
                          TargetPath(), [&](platform::TNewFile& file) { return file.Write(bytes); })
                    : platform::TReplaceResult{};
        const bool saved = encoded && result.Ok();
        if (!saved) {
            // A failed replace that carries no error number is reported with EIO's message.
            const QString reason =
                encoded ? QString::fromLocal8Bit(std::strerror(result.Error ? result.Error : EIO))
                        : QStringLiteral("The picture could not be encoded.");
            platform::Prompt::Show(
                parentWidget(),
                QStringLiteral("The picture could not be saved as \"%1\".\n%2").arg(TargetPath(), reason),
                windowTitle(), QMessageBox::Critical, QMessageBox::Ok);
        }
    }
    // The kept dialog holds no picture between uses.
    ClipBitmap = QImage();
    return ok;
}

// The dialog's parent comes from the first call; later calls reuse it whatever owner they pass.
bool SaveClipboardBitmap(QWidget* owner, const QString& folder) {
    // Kept for the next paste; it goes with its owner.
    if (!BmpPasteDlg) BmpPasteDlg = new TBmpPasteDlg(owner);
    return BmpPasteDlg->Execute(folder);
}

} // namespace lumi::browser
