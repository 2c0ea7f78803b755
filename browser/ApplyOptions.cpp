#include "browser/ApplyOptions.h"

#include "browser/ImgWin.h"
#include "browser/MainForm.h"
#include "browser/Options.h"

namespace lumi::browser {

void ApplyOptions() {
    // Extra viewer windows keep what they had.
    if (ViewForm) {
        ViewForm->SetStayOnTop(ViewStayOnTop);
        ViewForm->SetDelayTime(ViewDelayTime);
    }
    if (MainForm) MainForm->SetImageFormats(ImageFormats);
}

} // namespace lumi::browser
