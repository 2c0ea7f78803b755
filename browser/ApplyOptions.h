// Pushes settings changed by the options dialog into the running windows.
#pragma once

namespace lumi::browser {

void ApplyOptions();

} // namespace lumi::browser
