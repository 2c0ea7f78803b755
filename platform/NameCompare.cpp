#include "platform/NameCompare.h"

#include <QCollator>

namespace lumi::platform {

namespace {
const QCollator& Collator() {
    // One collator per thread: QCollator is not safe to share across threads.
    thread_local const QCollator collator = [] {
        QCollator c;
        c.setCaseSensitivity(Qt::CaseInsensitive);
        c.setNumericMode(false);
        c.setIgnorePunctuation(false);
        return c;
    }();
    return collator;
}
} // namespace

int CompareDisplayNames(const QString& a, const QString& b) {
    const int r = Collator().compare(a, b);
    if (r != 0) return r;
    return QString::compare(a, b, Qt::CaseSensitive);
}

} // namespace lumi::platform
