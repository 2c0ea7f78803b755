#include "browser/ApplyOptions.h"

#include "browser/MainForm.h"
#include "browser/Options.h"

namespace lumi::browser {

void ApplyOptions() {
    if (MainForm) MainForm->SetImageFormats(ImageFormats);
}

} // namespace lumi::browser
