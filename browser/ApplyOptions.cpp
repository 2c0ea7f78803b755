#include "browser/ApplyOptions.h"

#include "browser/ImgWin.h"
#include "browser/Options.h"

namespace lumi::browser {

void ApplyOptions(const TOptionsTarget& target) {
    // Extra viewer windows keep what they had.
    if (ViewForm) {
        ViewForm->SetStayOnTop(Settings.ViewStayOnTop);
        ViewForm->SetDelayTime(Settings.ViewDelayTime);
    }
    if (target.SetImageFormats) target.SetImageFormats(Settings.ImageFormats);
}

} // namespace lumi::browser
