// The browser's main window.
#pragma once

#include "formats/Images.h"

#include <QMainWindow>

namespace lumi::browser {

class TMainForm : public QMainWindow {
    Q_OBJECT
public:
    explicit TMainForm(QWidget* parent = nullptr);
    ~TMainForm() override;

    // Copies the window and view state into the settings globals.
    void StoreWindowState();
    void SetImageFormats(formats::TImageFormats kinds);
    formats::TImageFormats ImageFormatsShown() const { return FImageFormats; }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void ApplyBounds();

    formats::TImageFormats FImageFormats;
};

extern TMainForm* MainForm;

} // namespace lumi::browser
