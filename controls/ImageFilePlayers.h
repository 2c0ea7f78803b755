// The players that make the image view control play animated GIF files and
// AVI files with the painters of the image formats. The program block
// installs them once at start; until then the control shows first frames.
#pragma once

#include "controls/ImageFile.h"

#include <QString>
#include <memory>

namespace lumi::controls {

// The player of a loaded GIF; image outlives it. Destroying the player
// stops the image's painters and waits for them.
std::unique_ptr<TImageFilePlayer> NewGIFPlayer(formats::TGIFImage& image);
// Opens an AVI file for the control; raises the AVI player's exceptions when
// the file or its video stream cannot be opened (AVI unavailable included).
std::unique_ptr<TImageFileVideo> NewAVIVideo(const QString& fileName);

// Both of the above as the control's factories.
void InstallImageFilePlayers();

} // namespace lumi::controls
