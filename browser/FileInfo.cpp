// The properties dialog of one file. Every page is rebuilt from the file each
// time the dialog is shown; edits of the attributes and of a JPEG comment are
// held until OK or Apply writes them, and Cancel drops them.
#include "browser/FileInfo.h"

#include "formats/Avis.h"
#include "formats/ImageKinds.h"
#include "formats/RdGIFH.h"
#include "formats/ReadBmpH.h"
#include "formats/TIFiles.h"
#include "platform/FileNames.h"
#include "platform/FileStream.h"
#include "platform/FileSystem.h"
#include "platform/NativeNames.h"
#include "platform/ui/Prompt.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMimeDatabase>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QStyle>
#include <QTabWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace lumi::browser {

using namespace lumi::formats;

// The dialog instance other code reaches. Only the first TFileInfo constructed registers itself,
// and only its own destructor clears it.
TFileInfo* FileInfo = nullptr;

namespace {

// Shown for a time that is missing or outside the DOS range.
const QString UnknownTime = QStringLiteral("unknown");

// The current locale without group separators, so the compression ratio reads 12345.67 rather than
// 12,345.67.
QLocale PlainNumbers() {
    QLocale locale;
    locale.setNumberOptions(locale.numberOptions() | QLocale::OmitGroupSeparator);
    return locale;
}

QString Num(std::int64_t n) {
    return QString::number(n);
}

// JPEG component count as text; counts other than 1, 3 and 4 show as the bare number.
QString ColorComponentsText(int components) {
    switch (components) {
    case 1:
        return QStringLiteral("1 (Grayscale)");
    case 3:
        return QStringLiteral("3 (RGB color)");
    case 4:
        return QStringLiteral("4 (CMYK color)");
    default:
        return Num(components);
    }
}

QString BMPColorsText(int bitCount) {
    switch (bitCount) {
    case 1:
        return QStringLiteral("Monochrom");
    case 4:
        return QStringLiteral("16 colors or grayscale");
    case 8:
        return QStringLiteral("256 colors or grayscale");
    case 15:
        return QStringLiteral("HiColor (32K)");
    case 16:
        return QStringLiteral("HiColor (64K)");
    case 24:
        return QStringLiteral("TrueColor/RGB");
    case 32:
        return QStringLiteral("TrueColor/CMYK");
    default:
        return QStringLiteral("???");
    }
}

// LZW is marked as differenced when the horizontal predictor is set.
QString TIFFCompressionText(const TTifInfo& info) {
    switch (info.Compression) {
    case ctNone:
        return QStringLiteral("none");
    case ctCCITTHuffman:
        return QStringLiteral("CCITT 3 1-D");
    case ctT4:
        return QStringLiteral("CCITT 3");
    case ctT6:
        return QStringLiteral("CCITT 4");
    case ctLZW:
        return info.Predictor == prHorizontal ? QStringLiteral("LZW (differenced)") : QStringLiteral("LZW");
    case ctJPEG:
        return QStringLiteral("JPEG");
    case ctPackBits:
        return QStringLiteral("Packbit");
    default:
        return QStringLiteral("?");
    }
}

QString TIFFKindText(int kind) {
    switch (kind) {
    case tkPalette:
        return QStringLiteral("Palette color");
    case tkGrey:
        return QStringLiteral("Grayscale");
    case tkBilevel:
        return QStringLiteral("Bilevel");
    case tkRGB:
        return QStringLiteral("RGB True Color");
    case tkCMYK:
        return QStringLiteral("CMYK");
    default:
        return QStringLiteral("?");
    }
}

// A quotient of the AVI headers; a division that cannot be made is 0.
double Quotient(double a, double b) {
    // Example: dwRate 30000 over dwScale 1001 gives 29.97 samples per second. A zero scale gives 0
    // rather than infinity.
    if (b == 0) return 0;
    const double q = a / b;
    return std::isfinite(q) ? q : 0;
}

QString DialogText(const QString& s) {
    // The dialog's texts break lines the Windows way; a label breaks at LF.
    QString t = s;
    return t.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
}

QLabel* MakeLabel(QWidget* parent, const char* name) {
    auto* label = new QLabel(parent);
    label->setObjectName(QLatin1String(name));
    return label;
}

// Read-only, frameless and focused only by a click. A time looks like a label, but its text can
// still be selected and copied.
QLineEdit* MakeFlatEdit(QWidget* parent, const char* name) {
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(QLatin1String(name));
    edit->setReadOnly(true);
    edit->setFrame(false);
    edit->setFocusPolicy(Qt::ClickFocus);
    return edit;
}

// A flat two-column list with no editing and at most one row selected.
QTreeWidget* MakeReportList(QWidget* parent, const char* name) {
    auto* list = new QTreeWidget(parent);
    list->setObjectName(QLatin1String(name));
    list->setRootIsDecorated(false);
    list->setItemsExpandable(false);
    list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    list->setColumnCount(2);
    return list;
}

QFrame* MakeBevel(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

} // namespace

// The exact byte count in the locale's format, then kilobytes to one decimal. For example, 2048
// gives "2,048  (2.0 KB)" in an English locale.
QString FormatFileSize(std::int64_t size) {
    const QLocale locale;
    return locale.toString(static_cast<qlonglong>(size)) + QStringLiteral("  (") +
           locale.toString(static_cast<double>(size) / 1024.0, 'f', 1) + QStringLiteral(" KB)");
}

// Shown in local time with the seconds rounded down to even, so 10:15:37 shows as 10:15:36. Years
// outside 1980–2107 show "unknown".
QString FileTimeText(const QDateTime& time) {
    if (!time.isValid()) return UnknownTime;
    const QDateTime local = time.toLocalTime();
    // A DOS date holds the years 1980 to 2107 and even seconds only.
    const QDate date = local.date();
    if (date.year() < 1980 || date.year() > 2107) return UnknownTime;
    const QTime t = local.time();
    const QDateTime dos(date, QTime(t.hour(), t.minute(), t.second() & ~1));
    return QLocale().toString(dos, QLocale::ShortFormat);
}

// Asks the MIME database by extension alone, for a made-up name such as "x.png", so no file is
// read. An extension with no leading dot, a bare ".", or one with no match gives an empty string.
QString GetFileTypeName(const QString& extension) {
    if (extension.size() < 2 || extension[0] != QLatin1Char('.')) return QString();
    const QMimeDatabase db;
    const QMimeType type = db.mimeTypeForFile(QStringLiteral("x") + extension, QMimeDatabase::MatchExtension);
    if (!type.isValid() || type.isDefault()) return QString();
    return type.comment();
}

bool IsHTMLFile(const QString& fileName) {
    // Reads at most the first 200 bytes and upper-cases them, so "<html>" in any case counts. A
    // file that cannot be opened is not HTML.
    platform::TFileReader reader(200);
    if (!reader.Open(fileName)) return false;
    char head[200];
    const std::size_t n = reader.Read(head, sizeof head);
    return QByteArray(head, static_cast<qsizetype>(n)).toUpper().contains("<HTML>");
}

QString FloatToStrGeneral(double value, int precision, int digits) {
    // Zero and non-finite values print "0"; the precision is held to between 1 and 15 significant
    // digits.
    if (!std::isfinite(value) || value == 0) return QStringLiteral("0");
    precision = std::clamp(precision, 1, 15);
    // The decimal digits of the value, rounded half away from zero to the
    // significant digits asked for (printf would round half to even).
    char sci[64];
    std::snprintf(sci, sizeof sci, "%.16e", std::fabs(value));
    QByteArray all;
    for (const char* p = sci; *p && *p != 'e'; ++p)
        if (*p >= '0' && *p <= '9') all += *p;
    int exponent = std::atoi(std::strchr(sci, 'e') + 1);
    QByteArray significant = all.left(precision);
    // Rounding carries through nines. At four digits, 9.9996 becomes 0000, then gets a leading 1
    // and an exponent one higher, which prints as "10".
    if (all.size() > precision && all[precision] >= '5') {
        int i = precision - 1;
        for (; i >= 0 && significant[i] == '9'; --i)
            significant[i] = '0';
        if (i >= 0) {
            ++significant[i];
        } else {
            significant.prepend('1');
            significant.chop(1);
            ++exponent;
        }
    }
    // Trailing zeros are dropped, so the digits 5000 become 5.
    while (significant.size() > 1 && significant.endsWith('0'))
        significant.chop(1);

    const QString point = QLocale().decimalPoint();
    const QString sign = value < 0 ? QStringLiteral("-") : QString();
    const QString s = QString::fromLatin1(significant);
    // Plain notation is used while the exponent is below the precision and the value is at least
    // 0.00001. For example, 29.97 at precision 4 has digits 2997 and exponent 1, giving "29.97",
    // and 0.05 has exponent -2, giving "0.05".
    if (std::fabs(value) >= 0.00001 && exponent < precision) {
        if (exponent < 0)
            return sign + QLatin1Char('0') + point + QString(-exponent - 1, QLatin1Char('0')) + s;
        const QString whole = s.left(exponent + 1).leftJustified(exponent + 1, QLatin1Char('0'));
        const QString fraction = s.mid(exponent + 1);
        return sign + whole + (fraction.isEmpty() ? QString() : point + fraction);
    }
    // Otherwise the result is scientific, with the exponent zero-padded to the given number of
    // digits. For example, 12345.6 at precision 4 and 4 digits gives "1.235E0004".
    const QString fraction = s.mid(1);
    return sign + s.left(1) + (fraction.isEmpty() ? QString() : point + fraction) + QLatin1Char('E') +
           (exponent < 0 ? QStringLiteral("-") : QString()) +
           QString::number(std::abs(exponent)).rightJustified(std::clamp(digits, 0, 4), QLatin1Char('0'));
}

// Turns the editor's LF lines into CRLF lines for the file: "a\nb\n" becomes "a\r\nb".
QString JoinCommentLines(const QString& memoText) {
    QStringList lines = memoText.split(QLatin1Char('\n'));
    // A memo does not count an empty last line as a line.
    if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
    return lines.join(QStringLiteral("\r\n"));
}

TFileInfo::TFileInfo(QWidget* parent) : QDialog(parent) {
    if (!FileInfo) FileInfo = this;
    FormCreate();
}

TFileInfo::~TFileInfo() {
    if (FileInfo == this) FileInfo = nullptr;
}

// Runs the dialog through platform::Prompt::Exec and returns its result.
int TFileInfo::ShowModal() {
    return platform::Prompt::Exec(this);
}

void TFileInfo::FormCreate() {
    setObjectName(QStringLiteral("FileInfo"));
    // A fixed-size dialog with a title and a close button; 352×383 is also the smallest size
    // FitToContents sets.
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint);
    setModal(true);
    resize(352, 383);

    Pages = new QTabWidget(this);
    Pages->setObjectName(QStringLiteral("Pages"));

    // General page.
    General = new QWidget;
    General->setObjectName(QStringLiteral("General"));
    Image = MakeLabel(General, "Image");
    Image->setFixedSize(32, 32);
    NameLbl = MakeLabel(General, "NameLbl");
    Label5 = MakeLabel(General, "Label5");
    FileTypeLbl = MakeLabel(General, "FileTypeLbl");
    Label7 = MakeLabel(General, "Label7");
    OrtLbl = MakeLabel(General, "OrtLbl");
    Label6 = MakeLabel(General, "Label6");
    SizeLbl = MakeLabel(General, "SizeLbl");
    Label4 = MakeLabel(General, "Label4");
    ShortNameLbl = MakeLabel(General, "ShortNameLbl");
    Label1 = MakeLabel(General, "Label1");
    CreateEdit = MakeFlatEdit(General, "CreateEdit");
    Label2 = MakeLabel(General, "Label2");
    WriteEdit = MakeFlatEdit(General, "WriteEdit");
    Label3 = MakeLabel(General, "Label3");
    AccessEdit = MakeFlatEdit(General, "AccessEdit");
    // The value labels can be selected with the mouse so their text can be copied.
    for (QLabel* l : {NameLbl, FileTypeLbl, OrtLbl, SizeLbl, ShortNameLbl})
        l->setTextInteractionFlags(Qt::TextSelectableByMouse);
    AttrPanel = new QFrame(General);
    AttrPanel->setObjectName(QStringLiteral("AttrPanel"));
    Label8 = MakeLabel(AttrPanel, "Label8");
    ReadOnlyChk = new QCheckBox(AttrPanel);
    ReadOnlyChk->setObjectName(QStringLiteral("ReadOnlyChk"));
    HiddenChk = new QCheckBox(AttrPanel);
    HiddenChk->setObjectName(QStringLiteral("HiddenChk"));
    ArchiveChk = new QCheckBox(AttrPanel);
    ArchiveChk->setObjectName(QStringLiteral("ArchiveChk"));
    SystemChk = new QCheckBox(AttrPanel);
    SystemChk->setObjectName(QStringLiteral("SystemChk"));
    // Hidden means a leading "." in the name (changing it would rename the
    // file); archive and system bits do not exist here.
    HiddenChk->setEnabled(false);
    ArchiveChk->setEnabled(false);
    SystemChk->setEnabled(false);
    // All four boxes share one handler, though only ReadOnlyChk is enabled.
    for (QCheckBox* box : {ReadOnlyChk, HiddenChk, ArchiveChk, SystemChk})
        connect(box, &QCheckBox::clicked, this, &TFileInfo::ReadOnlyChkClick);
    {
        auto* top = new QHBoxLayout;
        top->addWidget(Image);
        top->addSpacing(12);
        top->addWidget(NameLbl, 1);
        auto* facts = new QGridLayout;
        facts->setColumnMinimumWidth(0, 90);
        facts->setColumnStretch(1, 1);
        int row = 0;
        for (auto [label, value] : {std::pair<QLabel*, QWidget*>{Label5, FileTypeLbl},
                                    {Label7, OrtLbl},
                                    {Label6, SizeLbl},
                                    {Label4, ShortNameLbl}})
            facts->addWidget(label, row, 0), facts->addWidget(value, row++, 1);
        auto* times = new QGridLayout;
        times->setColumnMinimumWidth(0, 90);
        times->setColumnStretch(1, 1);
        row = 0;
        for (auto [label, value] :
             {std::pair<QLabel*, QWidget*>{Label1, CreateEdit}, {Label2, WriteEdit}, {Label3, AccessEdit}})
            times->addWidget(label, row, 0), times->addWidget(value, row++, 1);
        auto* attrs = new QGridLayout(AttrPanel);
        attrs->setContentsMargins(0, 0, 0, 0);
        attrs->setColumnMinimumWidth(0, 90);
        attrs->addWidget(Label8, 0, 0);
        attrs->addWidget(ReadOnlyChk, 0, 1);
        attrs->addWidget(HiddenChk, 0, 2);
        attrs->addWidget(ArchiveChk, 1, 1);
        attrs->addWidget(SystemChk, 1, 2);
        auto* page = new QVBoxLayout(General);
        page->addLayout(top);
        page->addWidget(MakeBevel(General));
        page->addLayout(facts);
        page->addWidget(MakeBevel(General));
        page->addLayout(times);
        page->addWidget(MakeBevel(General));
        page->addWidget(AttrPanel);
        page->addStretch(1);
    }

    // Header page.
    StdPropSheet = new QWidget;
    StdPropSheet->setObjectName(QStringLiteral("StdPropSheet"));
    PropLabel = MakeLabel(StdPropSheet, "PropLabel");
    StdPropList = MakeReportList(StdPropSheet, "StdPropList");
    StdPropList->setColumnWidth(0, 110);
    StdPropList->setColumnWidth(1, 175);
    CommentLabel = MakeLabel(StdPropSheet, "CommentLabel");
    COM = new QPlainTextEdit(StdPropSheet);
    COM->setObjectName(QStringLiteral("COM"));
    COM->setLineWrapMode(QPlainTextEdit::NoWrap);
    COM->setTabChangesFocus(true);
    // The filter lets Esc close the dialog even while the comment editor has focus.
    COM->installEventFilter(this);
    {
        auto* page = new QVBoxLayout(StdPropSheet);
        page->addWidget(PropLabel);
        page->addWidget(StdPropList, 3);
        page->addWidget(CommentLabel);
        page->addWidget(COM, 2);
    }

    // Error page.
    ErrorSheet = new QWidget;
    ErrorSheet->setObjectName(QStringLiteral("ErrorSheet"));
    ThisIsNoValid = MakeLabel(ErrorSheet, "ThisIsNoValid");
    TypeLabel = MakeLabel(ErrorSheet, "TypeLabel");
    QFont bold = TypeLabel->font();
    bold.setBold(true);
    TypeLabel->setFont(bold);
    HintText = MakeLabel(ErrorSheet, "HintText");
    HintText->setWordWrap(true);
    CheckType = new QPushButton(ErrorSheet);
    CheckType->setObjectName(QStringLiteral("CheckType"));
    CheckType->setAutoDefault(false);
    connect(CheckType, &QPushButton::clicked, this, &TFileInfo::CheckTypeClick);
    ResMemo = new QPlainTextEdit(ErrorSheet);
    ResMemo->setObjectName(QStringLiteral("ResMemo"));
    ResMemo->setReadOnly(true);
    // Shown only after Check Type has found the file's real kind.
    UniPropList = MakeReportList(ErrorSheet, "UniPropList");
    UniPropList->setColumnWidth(0, 75);
    UniPropList->setColumnWidth(1, 200);
    UniPropList->setHeaderLabels({QStringLiteral("Eigenschaft"), QStringLiteral("Wert")});
    UniPropList->hide();
    {
        auto* title = new QHBoxLayout;
        title->addWidget(ThisIsNoValid);
        title->addWidget(TypeLabel, 1);
        auto* check = new QHBoxLayout;
        check->addWidget(CheckType);
        check->addStretch(1);
        auto* page = new QVBoxLayout(ErrorSheet);
        page->addLayout(title);
        page->addWidget(HintText);
        page->addLayout(check);
        page->addWidget(ResMemo, 2);
        page->addWidget(UniPropList, 1);
        page->addStretch(0);
    }

    // The tab captions are set later, in TranslateFileInfo.
    Pages->addTab(General, QString());
    Pages->addTab(StdPropSheet, QString());
    Pages->addTab(ErrorSheet, QString());

    OKBtn = new QPushButton(this);
    OKBtn->setObjectName(QStringLiteral("OKBtn"));
    // OK is the default button. Cancel and Apply are not auto-default, so Enter still means OK
    // while one of them has focus.
    OKBtn->setDefault(true);
    CancelBtn = new QPushButton(this);
    CancelBtn->setObjectName(QStringLiteral("CancelBtn"));
    CancelBtn->setAutoDefault(false);
    ApplyBtn = new QPushButton(this);
    ApplyBtn->setObjectName(QStringLiteral("ApplyBtn"));
    ApplyBtn->setAutoDefault(false);
    connect(OKBtn, &QPushButton::clicked, this, &TFileInfo::OKBtnClick);
    // Cancel only rejects. Nothing is written, and the next show rebuilds every page from the
    // file.
    connect(CancelBtn, &QPushButton::clicked, this, &QDialog::reject);
    connect(ApplyBtn, &QPushButton::clicked, this, &TFileInfo::ApplyBtnClick);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(OKBtn);
    buttons->addWidget(CancelBtn);
    buttons->addWidget(ApplyBtn);
    auto* form = new QVBoxLayout(this);
    form->addWidget(Pages, 1);
    form->addLayout(buttons);

    TranslateFileInfo();
}

void TFileInfo::TranslateFileInfo() {
    OKBtn->setText(QStringLiteral("OK"));
    CancelBtn->setText(QStringLiteral("Cancel"));
    ApplyBtn->setText(QStringLiteral("A&pply"));
    Pages->setTabText(Pages->indexOf(General), QStringLiteral("General"));
    Pages->setTabText(Pages->indexOf(StdPropSheet), QStringLiteral("Header"));
    Pages->setTabText(Pages->indexOf(ErrorSheet), QStringLiteral("Error"));
    Label5->setText(QStringLiteral("File type:"));
    Label7->setText(QStringLiteral("Location:"));
    Label6->setText(QStringLiteral("Size:"));
    Label4->setText(QStringLiteral("MS-DOS-Name:"));
    Label1->setText(QStringLiteral("Creation Time:"));
    Label2->setText(QStringLiteral("Last Change:"));
    Label3->setText(QStringLiteral("Last Access:"));
    Label8->setText(QStringLiteral("Attributes:"));
    ReadOnlyChk->setText(QStringLiteral("&Read only"));
    HiddenChk->setText(QStringLiteral("&Hidden"));
    ArchiveChk->setText(QStringLiteral("&Archive"));
    SystemChk->setText(QStringLiteral("&System"));
    StdPropList->setHeaderLabels({QStringLiteral("Property"), QStringLiteral("Value")});
    CommentLabel->setText(QStringLiteral("Comment"));
    ThisIsNoValid->setText(QStringLiteral("This is no valid"));
    HintText->setText(
        DialogText(QStringLiteral("Perhaps the file is corrupt or\r\nit was saved with a wrong extension")));
    CheckType->setText(QStringLiteral("Check Type"));
}

void TFileInfo::showEvent(QShowEvent* event) {
    // Only shows the program asks for rebuild the pages; a spontaneous show from the window
    // system, such as a restore from minimised, keeps the current edits.
    if (!event->spontaneous()) FormShow();
    QDialog::showEvent(event);
}

void TFileInfo::hideEvent(QHideEvent* event) {
    // A spontaneous hide, such as minimising, keeps the Check Type result.
    if (!event->spontaneous()) FormHide();
    QDialog::hideEvent(event);
}

bool TFileInfo::eventFilter(QObject* watched, QEvent* event) {
    // Esc in the comment editor closes the dialog without applying.
    if (watched == COM && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
        reject();
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

void TFileInfo::FormShow() {
    // Hiding the page in front makes another one current; the choice below
    // goes by the page that was in front before.
    QWidget* front = Pages->currentWidget();
    Pages->setTabVisible(Pages->indexOf(ErrorSheet), false);
    Pages->setTabVisible(Pages->indexOf(StdPropSheet), false);
    // The comment editor and its label come back only when ShowJPEGInfo shows them.
    COM->hide();
    CommentLabel->hide();

    // Read first, because RatioText on the JPEG page needs the FileSize set here.
    ReadFileData();

    const TImageKind& kind = ImageKindOfFile(FFileName);
    Format = kind.Format;
    // The header pages are this dialog's own: one per kind whose header it
    // lists; ICO and unknown files have none.
    static constexpr std::pair<TImageFormat, bool (TFileInfo::*)()> HeaderPages[] = {
        {ifJPEG, &TFileInfo::ShowJPEGInfo},
        {ifGIF, &TFileInfo::ShowGIFInfo},
        {ifBMP, &TFileInfo::ShowBMPInfo},
        {ifAVI, &TFileInfo::ShowAVIInfo},
        {ifTIFF, &TFileInfo::ShowTIFFInfo}};
    bool hasHeader = false;
    bool headerRead = false;
    for (const auto& [pageKind, page] : HeaderPages) {
        if (pageKind != Format) continue;
        hasHeader = true;
        // The reader fills StdPropList and returns whether the header could be read. After a
        // failure, the Error tab is shown instead of the Header tab.
        headerRead = (this->*page)();
    }
    if (!hasHeader) {
        Pages->setCurrentWidget(General);
    } else if (headerRead) {
        Pages->setTabVisible(Pages->indexOf(StdPropSheet), true);
        // A readable header shows the Header tab; General stays in front only if it was in front
        // before.
        Pages->setCurrentWidget(front != General ? StdPropSheet : General);
    } else {
        Pages->setTabVisible(Pages->indexOf(ErrorSheet), true);
        // After a failed header read, the previous front page stays in front if its tab is still
        // visible, else General does.
        const bool frontShown = front && Pages->isTabVisible(Pages->indexOf(front));
        Pages->setCurrentWidget(frontShown ? front : General);
    }

    PropLabel->setText(kind.Name());
    ShowGeneral();
    // The Error page is reset only when its tab is shown.
    if (Pages->isTabVisible(Pages->indexOf(ErrorSheet))) ShowErrorPage();

    // Sized after every page is filled, because the column widths depend on the values.
    FitToContents();

    OKBtn->setFocus();
    // Done last, because the readers and ShowGeneral set texts and check boxes that must not count
    // as edits. Changes is cleared and Apply disabled after them.
    ApplyBtn->setEnabled(false);
    Changes = 0;
}

void TFileInfo::FitToContents() {
    // The report lists' captions and values are shown whole; the dialog
    // widens for them and for its font, never below its design size.
    int grow = 0;
    // In each list, every column is sized to its contents and the total is compared with the
    // list's inner width less a scroll bar. grow becomes the largest shortfall.
    for (QTreeWidget* list : {StdPropList, UniPropList}) {
        int total = 0;
        for (int c = 0; c < list->columnCount(); ++c) {
            list->resizeColumnToContents(c);
            total += list->columnWidth(c);
        }
        const int room =
            list->width() - 2 * list->frameWidth() - list->verticalScrollBar()->sizeHint().width();
        // UniPropList counts only while visible; StdPropList always counts.
        if (list->isVisibleTo(this) || list == StdPropList) grow = std::max(grow, total - room);
    }
    QSize size = QSize(352, 383).expandedTo(minimumSizeHint());
    // The width is the larger of the design or minimum width and the current width plus grow. A
    // 40-pixel shortfall widens a 352-wide dialog to 392.
    size.setWidth(std::max(size.width(), width() + grow));
    resize(size);
    // The value column takes what is left.
    for (QTreeWidget* list : {StdPropList, UniPropList})
        list->header()->setStretchLastSection(true);
}

void TFileInfo::FormHide() {
    // The Check Type result is cleared so it does not show with the next file.
    ResMemo->clear();
}

void TFileInfo::ReadFileData() {
    // Reset first, so a file that does not exist shows size 0, no read-only mark and "unknown"
    // times.
    SearchRec = TSearchRec();
    SearchRec.Name = platform::FileNamePart(FFileName);
    if (const auto st = platform::FileStatus(FFileName)) {
        SearchRec.Found = true;
        SearchRec.Size = st->Size;
        // Read-only is set when the owner lacks write permission.
        if (!st->OwnerWritable()) SearchRec.Attr |= faReadOnly;
        // By the name's own bytes: Qt's file information would miss a name
        // that is not UTF-8.
        const auto times = platform::FileTimes(FFileName);
        auto when = [](const std::optional<std::int64_t>& ns) {
            // File times arrive in nanoseconds, and dividing by 1,000,000 gives the milliseconds
            // QDateTime takes. A missing time stays invalid and shows "unknown".
            return ns ? QDateTime::fromMSecsSinceEpoch(*ns / 1000000) : QDateTime();
        };
        if (times) {
            SearchRec.WriteTime = when(times->Write);
            SearchRec.AccessTime = when(times->Access);
            SearchRec.CreateTime = when(times->Birth);
        }
    }
    // A leading dot marks the file hidden, whether or not it exists.
    if (SearchRec.Name.startsWith(QLatin1Char('.'))) SearchRec.Attr |= faHidden;
    // There is no separate short name here, so the MS-DOS name repeats the name.
    SearchRec.ShortName = SearchRec.Name;

    WriteTimeText = FileTimeText(SearchRec.WriteTime);
    AccessTimeText = FileTimeText(SearchRec.AccessTime);
    CreateTimeText = FileTimeText(SearchRec.CreateTime);
    ShortName = SearchRec.ShortName;
    NameLbl->setText(platform::ShownName(SearchRec.Name));
    FileSize = SearchRec.Size;
    SizeLbl->setText(FormatFileSize(FileSize));
    Attr = SearchRec.Attr;
}

void TFileInfo::ShowGeneral() {
    CreateEdit->setText(CreateTimeText);
    WriteEdit->setText(WriteTimeText);
    AccessEdit->setText(AccessTimeText);
    ShortNameLbl->setText(platform::ShownName(ShortName));

    // The icon goes by the file's name, as the desktop associates it; the
    // file itself is not opened for it.
    QIcon icon;
    if (platform::IsFolder(FFileName)) {
        icon = style()->standardIcon(QStyle::SP_DirIcon);
    } else {
        const QMimeType type =
            QMimeDatabase().mimeTypeForFile(platform::ShownName(FFileName), QMimeDatabase::MatchExtension);
        // Tries the theme icon for the type, then the generic icon, then the style's plain file
        // icon.
        icon = QIcon::fromTheme(type.iconName(), QIcon::fromTheme(type.genericIconName()));
        if (icon.isNull()) icon = style()->standardIcon(QStyle::SP_FileIcon);
    }
    Image->setPixmap(icon.pixmap(32, 32));

    const QString ext = platform::FileExtension(FFileName);
    QString typeName = GetFileTypeName(ext);
    // With no MIME description, the image kind of the extension names the type, and failing that
    // the extension itself does.
    if (typeName.isEmpty()) {
        const TImageKind& kind = ImageKindOf(GetImageFormat(ext));
        typeName = kind.Format != ifUnknown ? kind.Name() : ext;
    }
    FileTypeLbl->setText(platform::ShownName(typeName));
    OrtLbl->setText(platform::ShownName(platform::FileFolder(FFileName)));
    setWindowTitle(QStringLiteral("Properties of ") + platform::ShownName(SearchRec.Name));

    // The four boxes mirror Attr; SetAttributes writes back only ReadOnlyChk.
    ReadOnlyChk->setChecked(Attr & faReadOnly);
    HiddenChk->setChecked(Attr & faHidden);
    SystemChk->setChecked(Attr & faSysFile);
    ArchiveChk->setChecked(Attr & faArchive);
}

void TFileInfo::ClearPropList(int rows) {
    // Creates rows empty rows so the readers can fill them by index.
    StdPropList->clear();
    for (int i = 0; i < rows; ++i)
        StdPropList->addTopLevelItem(new QTreeWidgetItem(QStringList{QString(), QString()}));
}

void TFileInfo::SetPropItem(int row, const QString& caption, const QString& value) {
    // A row index beyond the rows created is ignored.
    if (QTreeWidgetItem* item = StdPropList->topLevelItem(row)) {
        item->setText(0, caption);
        item->setText(1, value);
    }
}

QString TFileInfo::RatioText(bool withColorDepth) const {
    // Compares the file size with the raw size. A 640×480 JPEG with 3 components at 8-bit
    // precision has 921,600 raw bytes, so a 92,160-byte file shows "10.00% of the original size".
    // Without colour depth the raw size is one byte per pixel, 307,200, giving 30.00%.
    float d = static_cast<float>(JPEGInfo.Width) * static_cast<float>(JPEGInfo.Height);
    if (withColorDepth) {
        d = d * static_cast<float>(JPEGInfo.Components);
        if (JPEGInfo.Precision != 0) d = d * static_cast<float>(JPEGInfo.Precision) / 8.0f;
    }
    // A zero or unknown raw size gives "---" instead of a division by zero.
    if (!(d > 0)) return QStringLiteral("---");
    return PlainNumbers().toString(static_cast<double>(FileSize) / d * 100.0, 'f', 2) + QStringLiteral("% ") +
           QStringLiteral("of the original size");
}

bool TFileInfo::ShowJPEGInfo() {
    // The rows are filled even when the read fails, from whatever the reader left, and row 7 then
    // shows its error message.
    const bool ok = ReadJPEGInfo(FFileName, JPEGReadAll, JPEGInfo);
    ClearPropList(8);
    SetPropItem(0, QStringLiteral("Image Width"), Num(JPEGInfo.Width));
    SetPropItem(1, QStringLiteral("Image Height"), Num(JPEGInfo.Height));
    SetPropItem(2, QStringLiteral("Compression"), RatioText(true));
    SetPropItem(3, QStringLiteral("...ref. to 256 col."), RatioText(false));
    SetPropItem(4, QStringLiteral("Color Components"), ColorComponentsText(JPEGInfo.Components));
    SetPropItem(5, QStringLiteral("Data Precision"), Num(JPEGInfo.Precision));
    SetPropItem(6, QStringLiteral("Process"), JPEGInfo.Process);
    SetPropItem(7, QStringLiteral("Error"), ok ? QStringLiteral("---") : JPEGInfo.ErrorMsg);

    // The change signal is cut while the comment loads, so filling the editor does not count as an
    // edit.
    AttachCOMChange(false);
    COM->clear();
    QString comment = JPEGInfo.Comment;
    // The comment ends at its first NUL, and its CRLF breaks become the editor's line breaks.
    const int nul = comment.indexOf(QChar(0));
    if (nul >= 0) comment.truncate(nul);
    comment.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    COM->setPlainText(comment);
    COM->document()->setModified(false);
    AttachCOMChange(true);
    COM->show();
    CommentLabel->show();
    return ok;
}

bool TFileInfo::ShowGIFInfo() {
    TGIFHeaderInfo header;
    const bool ok = ReadGIFHeader(FFileName, header);
    ClearPropList(6);
    SetPropItem(0, QStringLiteral("Image Width"), Num(header.Width));
    SetPropItem(1, QStringLiteral("Image Height"), Num(header.Height));
    SetPropItem(2, QStringLiteral("Aspect Ratio"), Num(header.AspectRatio));
    SetPropItem(3, QStringLiteral("Bits per Pixel"), Num(header.BitsPerPixel));
    SetPropItem(4, QStringLiteral("Version"), header.Version);
    return ok;
}

bool TFileInfo::ShowBMPInfo() {
    BITMAPINFOHEADER header;
    const bool ok = ReadBMPHeader(FFileName, header);
    // Cleared first, so a failed read leaves the list empty.
    StdPropList->clear();
    if (ok) {
        ClearPropList(6);
        SetPropItem(0, QStringLiteral("Image Width"), Num(header.biWidth));
        SetPropItem(1, QStringLiteral("Image Height"), Num(header.biHeight));
        SetPropItem(2, QStringLiteral("Compression"),
                    header.biCompression == 0 ? QStringLiteral("none") : Num(header.biCompression));
        SetPropItem(3, QStringLiteral("Bits per Pixel"), Num(header.biBitCount));
        SetPropItem(4, QStringLiteral("Planes"), Num(header.biPlanes));
        SetPropItem(5, QStringLiteral("Colors"), BMPColorsText(header.biBitCount));
    }
    return ok;
}

bool TFileInfo::ShowAVIInfo() {
    platform::AVIFILEINFO fileInfo;
    platform::AVISTREAMINFO streamInfo;
    const bool ok = GetAVIInfo(FFileName, fileInfo, streamInfo);
    StdPropList->clear();
    if (ok) {
        const double rate = Quotient(streamInfo.dwRate, streamInfo.dwScale);
        // Duration is samples divided by rate: 300 samples at 29.97 per second give 10.01 sec.
        const double duration = Quotient(streamInfo.dwLength, rate);
        const QString type =
            QString::fromLatin1(fileInfo.szFileType, static_cast<int>(qstrnlen(fileInfo.szFileType, 64)));
        ClearPropList(8);
        SetPropItem(0, QStringLiteral("Image Width"), Num(fileInfo.dwWidth));
        SetPropItem(1, QStringLiteral("Image Height"), Num(fileInfo.dwHeight));
        SetPropItem(2, QStringLiteral("Type"), type);
        SetPropItem(3, QStringLiteral("Flags"), AVIFileFlagsText(fileInfo.dwFlags));
        SetPropItem(4, QStringLiteral("Capabilities"), AVIFileCapsText(fileInfo.dwCaps));
        SetPropItem(5, QStringLiteral("Samples per sec."), FloatToStrGeneral(rate, 4, 4));
        SetPropItem(6, QStringLiteral("Samples"), Num(streamInfo.dwLength));
        SetPropItem(7, QStringLiteral("Duration"),
                    FloatToStrGeneral(duration, 4, 4) + QStringLiteral(" sec."));
    }
    return ok;
}

bool TFileInfo::ShowTIFFInfo() {
    TTifInfo info;
    const bool ok = ReadTIFFInfo(FFileName, info);
    const QByteArray docName = info.DocumentName.left(info.DocumentName.indexOf('\0'));
    ClearPropList(9);
    SetPropItem(0, QStringLiteral("Image Width"), Num(info.Width));
    SetPropItem(1, QStringLiteral("Image Height"), Num(info.Height));
    SetPropItem(2, QStringLiteral("Compression"), TIFFCompressionText(info));
    SetPropItem(3, QStringLiteral("Type"), TIFFKindText(info.Kind));
    SetPropItem(4, QStringLiteral("System"),
                info.IsIntel ? QStringLiteral("Intel/IBM") : QStringLiteral("Motorola/Macintosh"));
    SetPropItem(5, QStringLiteral("ICC-Profil"), info.HasICC ? QStringLiteral("yes") : QStringLiteral("no"));
    SetPropItem(6, QStringLiteral("Document Name"), QString::fromLatin1(docName));
    SetPropItem(7, QStringLiteral("Planar Configuration"),
                info.Planar == pcPlanar ? QStringLiteral("planar format (2)")
                                        : QStringLiteral("chunky format (1)"));
    return ok;
}

void TFileInfo::ShowErrorPage() {
    // Reset for each show: the result and the detected-type list are hidden, Check Type is enabled
    // again, and the title names the kind found for the file in FormShow.
    ResMemo->hide();
    UniPropList->hide();
    CheckType->setEnabled(true);
    TypeLabel->setText(ImageKindOf(Format).Name());
}

void TFileInfo::CheckTypeClick() {
    QStringList lines;
    const QString bareName = platform::ShownName(platform::FileNamePart(FFileName));
    // A file that does not exist, or an empty one, is reported without trying any reader.
    if (FFileName.isEmpty() || !platform::FileStatus(FFileName)) {
        lines << QStringLiteral("Die Datei existiert nicht.");
    } else if (FileSize == 0) {
        lines << QStringLiteral("Die Datei ist leer.");
    } else {
        bool known = false;
        // Each kind with both a type check and a summary reader is tried in list order. The
        // proposed name keeps the base name and takes the found kind's extension, so photo.gif
        // holding JPEG data becomes photo plus the JPEG extension.
        for (const TImageKind& kind : ImageKinds()) {
            if (!kind.TypeCheck || !kind.Summary) continue;
            TUniInfoRec info;
            if (!kind.Summary(FFileName, info)) continue;
            known = true;
            // The first reader that accepts the header names the kind.
            lines << QStringLiteral("The file header says that this file is a") << kind.Name() << QString()
                  << QStringLiteral("The file should be renamed to:")
                  << platform::WithoutExtension(bareName) + kind.Ext();
            UniPropList->clear();
            const std::pair<QString, QString> rows[] = {
                {QStringLiteral("Image Width"), Num(info.Width)},
                {QStringLiteral("Image Height"), Num(info.Height)},
                {QStringLiteral("Type"), TypeText(kind.Format, info)}};
            for (const auto& [caption, value] : rows)
                UniPropList->addTopLevelItem(new QTreeWidgetItem(QStringList{caption, value}));
            UniPropList->show();
            break;
        }
        if (!known) {
            // When no reader accepts the file, HTML is checked first; then a file under 200 bytes
            // counts as incomplete; anything else is unknown or damaged.
            if (IsHTMLFile(FFileName))
                lines << bareName + QStringLiteral(" is a HTML file.");
            else if (FileSize < 200)
                lines << QStringLiteral("The file has less than 200 Bytes and")
                      << QStringLiteral("and is probably not complete.");
            else
                lines << QStringLiteral("Die Datei hat ein unbekanntes Format")
                      << QStringLiteral("oder ist beschädigt.");
        }
    }
    ResMemo->setPlainText(lines.join(QLatin1Char('\n')));
    ResMemo->show();
    // Stays disabled until the next show, when ShowErrorPage enables it again.
    CheckType->setEnabled(false);
}

void TFileInfo::AttachCOMChange(bool attach) {
    // At most one connection exists, and FCOMChange holds it so it can be cut.
    if (attach && !FCOMChange)
        FCOMChange = connect(COM, &QPlainTextEdit::textChanged, this, &TFileInfo::COMChange);
    else if (!attach && FCOMChange)
        disconnect(FCOMChange), FCOMChange = {};
}

void TFileInfo::COMChange() {
    // Every text change marks the comment as changed, but Apply is enabled only once the document
    // reports itself modified.
    Changes |= chComment;
    if (COM->document()->isModified()) ApplyBtn->setEnabled(true);
}

void TFileInfo::ReadOnlyChkClick() {
    // Any click enables Apply, even one that puts the box back as it was.
    Changes |= chAttributes;
    ApplyBtn->setEnabled(true);
}

bool TFileInfo::SaveComment() {
    // toRawText keeps every character as typed (toPlainText would turn a
    // no-break space into a blank); paragraphs come back as U+2029.
    QString text = COM->document()->toRawText();
    // Both separator kinds become LF before JoinCommentLines turns the lines into CRLF.
    text.replace(QChar::ParagraphSeparator, QLatin1Char('\n'))
        .replace(QChar::LineSeparator, QLatin1Char('\n'));
    return WriteJPEGComment(FFileName, JoinCommentLines(text));
}

bool TFileInfo::SetAttributes() {
    // Read-only is the owner's write permission; the other bits have nothing
    // to change on this system.
    return platform::SetOwnerWritable(FFileName, !ReadOnlyChk->isChecked());
}

bool TFileInfo::ApplyChanges() {
    // A write that fails is said so: the user would otherwise take the
    // closed dialog for a saved change.
    bool ok = true;
    // Each change bit is cleared only after its write succeeds, so a later OK retries only what
    // failed.
    if (Changes & chComment) {
        if (SaveComment()) {
            Changes &= static_cast<std::uint8_t>(~chComment);
        } else {
            ok = false;
            platform::Prompt::Show(this, QStringLiteral("The comment could not be written to\n") + FFileName,
                                   windowTitle(), QMessageBox::Warning);
        }
    }
    if (Changes & chAttributes) {
        if (SetAttributes()) {
            Changes &= static_cast<std::uint8_t>(~chAttributes);
        } else {
            ok = false;
            platform::Prompt::Show(this,
                                   QStringLiteral("The attributes could not be changed for\n") + FFileName,
                                   windowTitle(), QMessageBox::Warning);
        }
    }
    return ok;
}

void TFileInfo::OKBtnClick() {
    // After a failed write the dialog stays open with the edits kept, so
    // the user can retry or cancel.
    if (Changes && !ApplyChanges()) return;
    accept();
}

void TFileInfo::ApplyBtnClick() {
    // ApplyChanges has already reported any failure. The edits are dropped in either case, and the
    // pages are re-read so they show what the file now holds.
    ApplyChanges();
    Changes = 0;
    ApplyBtn->setEnabled(false);
    ReadFileData();
    // Only a JPEG whose Header tab is shown is re-read, which puts the stored comment back into
    // the editor.
    if (Pages->isTabVisible(Pages->indexOf(StdPropSheet)) && Format == ifJPEG) ShowJPEGInfo();
    ShowGeneral();
}

} // namespace lumi::browser
