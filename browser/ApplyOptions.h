// Pushes settings changed by the options dialog into the running windows.
#pragma once

#include "formats/Images.h"

#include <functional>

class QWidget;

namespace lumi::browser {

// What the options dialog reaches of the main window; an empty part is left alone.
struct TOptionsTarget {
    QWidget* Window = nullptr;              // owns the dialog's messages; closed for the uninstaller
    std::function<void()> StoreWindowState; // the window's state into the settings
    std::function<void(formats::TImageFormats)> SetImageFormats;
};

void ApplyOptions(const TOptionsTarget& target);

} // namespace lumi::browser
