// Bitmap resources: the controls' .qrc is compiled into a static library,
// so it is registered explicitly before the first look-up.
#include "controls/Resources.h"

#include <QFile>

static void InitControlsResources() {
    Q_INIT_RESOURCE(controls);
}

namespace lumi::controls {

EResNotFound::EResNotFound(const QString& name)
    : std::runtime_error(QStringLiteral("Resource %1 not found").arg(name).toStdString()) {}

QImage LoadBitmapResource(const QString& name) {
    static const bool registered = (InitControlsResources(), true);
    (void)registered;
    const QString path = QStringLiteral(":/") + name;
    QImage image;
    if (name.isEmpty() || !QFile::exists(path) || !image.load(path)) throw EResNotFound(name);
    return image;
}

} // namespace lumi::controls
