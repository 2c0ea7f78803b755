// Types the browsing controls and the main window share for requests about
// one file.
#pragma once

#include <QString>
#include <cstdint>
#include <functional>

class QObject;

namespace lumi::controls {

// What a request about a file asks for. The code between the two is not
// raised by the preview pane.
using TFileAction = std::uint8_t;
constexpr TFileAction faShowImage = 0;  // show the file in a viewer window
constexpr TFileAction faProperties = 2; // open the file's properties

using TFileShowEvent = std::function<void(QObject* sender, const QString& fileName, TFileAction action)>;

} // namespace lumi::controls
