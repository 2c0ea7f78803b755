// The "Convert to" dialog: the target kind of a conversion and its options
// (JPEG quality, progressive and grayscale; GIF interlacing). It exists only
// while it is shown.
#pragma once

#include "formats/Images.h"

#include <QDialog>
#include <cstdint>

class QButtonGroup;
class QCheckBox;
class QGroupBox;
class QLabel;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QStackedWidget;
class QTabWidget;
class QWidget;

namespace lumi::browser {

// What the dialog chose besides the kind. The one flag byte is Grayscale for
// a JPEG target and Interlaced for a GIF target.
struct TConvertOptions {
    std::int32_t Quality = 80; // 10..100
    bool Grayscale = false;
    bool Progressive = false;

    bool Interlaced() const { return Grayscale; }
    void SetInterlaced(bool value) { Grayscale = value; }
};

// The kinds a conversion writes.
constexpr formats::TImageFormats ConvertTargets{formats::ifJPEG, formats::ifGIF, formats::ifBMP};

class TFormatDlg : public QDialog {
    Q_OBJECT
public:
    explicit TFormatDlg(QWidget* parent = nullptr);

    QTabWidget* Pages;
    QWidget* FormatSheet;
    QWidget* SizeSheet;
    QGroupBox* FormatGroup;
    QButtonGroup* FormatButtons; // the radio items of FormatGroup, ids in order
    QGroupBox* OptionsBox;
    QStackedWidget* OptionsPages;
    QWidget* JPEGPage;
    QWidget* GIFPage;
    QWidget* BMPPage;
    QWidget* OriginalPage;
    QLabel* QualityLabel;
    QSpinBox* QualityUD; // its text field is "Edit3"
    QCheckBox* CBProgressive;
    QCheckBox* CBGrayscale;
    QCheckBox* CBInterlaced;
    QPushButton* OKBtn;
    QPushButton* CancelBtn;

    // Adds a kind's name as the next item of FormatGroup.
    void AddFormat(const QString& name);
    // Index of the checked item, -1 when none.
    int ItemIndex() const;
    void SetItemIndex(int index);
    QString ItemText(int index) const;
    int ItemCount() const;

    // Shows the options page of the kind whose name the checked item shows.
    void FormatGroupClick();

protected:
    void showEvent(QShowEvent* event) override;
};

// True when closed with OK. format: in, the proposal; out, the kind chosen.
bool ExecFormatDlg(formats::TValidImageFormat& format, formats::TImageFormats allowed,
                   TConvertOptions& options);

} // namespace lumi::browser
