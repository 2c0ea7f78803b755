// Bitmap resources compiled into the program (the logo strip and the other
// pictures under resources/), looked up by their resource names.
#pragma once

#include <QImage>
#include <QString>

#include <stdexcept>

namespace lumi::controls {

// A bitmap resource that is not in the program.
class EResNotFound : public std::runtime_error {
public:
    explicit EResNotFound(const QString& name);
};

// The bitmap resource of that name ("LOGO"); raises EResNotFound when the
// program has none.
QImage LoadBitmapResource(const QString& name);

} // namespace lumi::controls
