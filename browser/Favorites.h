// The favourite folders, in the order of the favourites bar's buttons.
#pragma once

#include <QStringList>

namespace lumi::browser {

extern QStringList FavoriteDirs;

} // namespace lumi::browser
