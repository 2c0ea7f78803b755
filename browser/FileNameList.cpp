// The slide-show list: entries are never checked against the disk, and
// CurrentIndex is left to the holder when entries go away.
#include "browser/FileNameList.h"

#include <string>

namespace lumi::browser {

EListError::EListError(int index)
    : std::out_of_range("List index out of bounds (" + std::to_string(index) + ")") {}

TSimpleFileNameList::TSimpleFileNameList(const QString& folder) : FFolder(folder) {
    if (!FFolder.isEmpty() && !FFolder.endsWith(QLatin1Char('/'))) FFolder += QLatin1Char('/');
}

void TSimpleFileNameList::Check(int index) const {
    if (index < 0 || index >= FNames.size()) throw EListError(index);
}

QString TSimpleFileNameList::GetName(int index) const {
    Check(index);
    return FFolder + FNames[index];
}

void TSimpleFileNameList::SetName(int index, const QString& s) {
    Check(index);
    FNames[index] = s;
}

int TSimpleFileNameList::Add(const QString& s) {
    FNames.append(s);
    FCount = static_cast<int>(FNames.size());
    return FCount - 1;
}

void TSimpleFileNameList::Delete(int index) {
    Check(index);
    FNames.removeAt(index);
    FCount = static_cast<int>(FNames.size());
}

} // namespace lumi::browser
