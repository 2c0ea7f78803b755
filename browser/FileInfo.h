// The properties dialog of one file: its General page shows name, type,
// folder, size, times and attributes; image files get a page of their header
// fields (JPEG files also an editor for their comment), and a file whose
// header does not match its extension gets a page whose type check names the
// real format and the extension the file should have.
#pragma once

#include "formats/Images.h"
#include "formats/JPEGInfo.h"

#include <QDateTime>
#include <QDialog>
#include <QString>
#include <QStringList>
#include <cstdint>

class QCheckBox;
class QFrame;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTabWidget;
class QTreeWidget;
class QWidget;

namespace lumi::browser {

// Attribute bits as the dialog reads and writes them. On Linux only read-only
// (the owner may not write) and hidden (the name starts with ".") exist.
constexpr std::uint32_t faReadOnly = 0x01;
constexpr std::uint32_t faHidden = 0x02;
constexpr std::uint32_t faSysFile = 0x04;
constexpr std::uint32_t faArchive = 0x20;

// Bits of TFileInfo's pending changes.
constexpr std::uint8_t chAttributes = 0x01;
constexpr std::uint8_t chComment = 0x04;

// Size text: "1,234  (1.2 KB)" with the locale's separators.
QString FormatFileSize(std::int64_t size);
// A file time as the dialog shows it: local time in the locale's short format,
// or "unknown" when it has no DOS date and time (before 1980, after 2107, none).
QString FileTimeText(const QDateTime& time);
// The description of a file type by its extension (with the dot), from the
// MIME database; "" for an extension it does not know.
QString GetFileTypeName(const QString& extension);
// True when the first 200 bytes of the file hold "<HTML>" in any letter case.
bool IsHTMLFile(const QString& fileName);
// Delphi-style "%g": 'precision' significant digits, fixed notation for
// values from 0.00001 below 10^precision, else scientific with at least
// 'digits' exponent digits; trailing zeros dropped.
QString FloatToStrGeneral(double value, int precision, int digits);
// The memo lines as one comment: joined with CR LF, none after the last line;
// a final empty line (a trailing line break) is not a line of its own.
QString JoinCommentLines(const QString& memoText);

class TFileInfo : public QDialog {
    Q_OBJECT
public:
    explicit TFileInfo(QWidget* parent = nullptr);
    ~TFileInfo() override;

    const QString& FileName() const { return FFileName; }
    void SetFileName(const QString& fileName) { FFileName = fileName; }
    // Shows the dialog modally (through the prompt service) for FileName.
    int ShowModal();

    std::uint8_t PendingChanges() const { return Changes; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The file's directory entry as the dialog reads it.
    struct TSearchRec {
        bool Found = false;
        QString Name;      // long name as stored in the folder
        QString ShortName; // the 8.3 name: on Linux the long name
        std::int64_t Size = 0;
        std::uint32_t Attr = 0;
        QDateTime WriteTime, AccessTime, CreateTime;
    };

    void FormCreate();
    void TranslateFileInfo();
    void FormShow();
    void FormHide();
    void FitToContents();

    void ReadFileData();
    void ShowGeneral();
    void ShowErrorPage();
    bool ShowJPEGInfo();
    bool ShowGIFInfo();
    bool ShowBMPInfo();
    bool ShowAVIInfo();
    bool ShowTIFFInfo();
    void ClearPropList(int rows);
    void SetPropItem(int row, const QString& caption, const QString& value);
    QString RatioText(bool withColorDepth) const;
    bool ApplyChanges();
    bool SaveComment();
    bool SetAttributes();

    void OKBtnClick();
    void ApplyBtnClick();
    void ReadOnlyChkClick();
    void COMChange();
    void CheckTypeClick();
    void AttachCOMChange(bool attach);

    // Private state in the order the dialog keeps it.
    formats::TImageFormat Format = formats::ifUnknown;
    TSearchRec SearchRec;
    std::uint8_t Changes = 0;
    QString FFileName;
    std::uint32_t Attr = 0;
    std::int64_t FileSize = 0;
    QString WriteTimeText, AccessTimeText, CreateTimeText;
    QString ShortName;
    formats::TInfoRec JPEGInfo;

    QPushButton* OKBtn = nullptr;
    QPushButton* CancelBtn = nullptr;
    QPushButton* ApplyBtn = nullptr;
    QTabWidget* Pages = nullptr;
    QWidget* General = nullptr;
    QLabel* Image = nullptr;
    QLabel* NameLbl = nullptr;
    QLabel* Label5 = nullptr;
    QLabel* FileTypeLbl = nullptr;
    QLabel* Label7 = nullptr;
    QLabel* OrtLbl = nullptr;
    QLabel* Label6 = nullptr;
    QLabel* SizeLbl = nullptr;
    QLabel* Label4 = nullptr;
    QLabel* ShortNameLbl = nullptr;
    QLabel* Label1 = nullptr;
    QLineEdit* CreateEdit = nullptr;
    QLabel* Label2 = nullptr;
    QLineEdit* WriteEdit = nullptr;
    QLabel* Label3 = nullptr;
    QLineEdit* AccessEdit = nullptr;
    QFrame* AttrPanel = nullptr;
    QLabel* Label8 = nullptr;
    QCheckBox* ReadOnlyChk = nullptr;
    QCheckBox* HiddenChk = nullptr;
    QCheckBox* ArchiveChk = nullptr;
    QCheckBox* SystemChk = nullptr;
    QWidget* StdPropSheet = nullptr;
    QLabel* PropLabel = nullptr;
    QTreeWidget* StdPropList = nullptr;
    QLabel* CommentLabel = nullptr;
    QPlainTextEdit* COM = nullptr;
    QWidget* ErrorSheet = nullptr;
    QLabel* ThisIsNoValid = nullptr;
    QLabel* TypeLabel = nullptr;
    QLabel* HintText = nullptr;
    QPushButton* CheckType = nullptr;
    QPlainTextEdit* ResMemo = nullptr;
    QTreeWidget* UniPropList = nullptr;

    QMetaObject::Connection FCOMChange;
};

// The one properties dialog of the program, created at start.
extern TFileInfo* FileInfo;

} // namespace lumi::browser
