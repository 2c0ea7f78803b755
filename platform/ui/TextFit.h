// Forms placed at fixed positions for the design font grow with the text:
// when a caption or a control would be cut by the font in use (a larger
// desktop font, a text-scaling setting), every fixed position and size of
// the form is scaled by the least factor that lets everything fit.
#pragma once

class QWidget;

namespace lumi::platform {

// Scales top's fixed geometry so that its texts fit; returns the factor
// applied (1 when everything fits already, so a second call changes nothing).
double FitToText(QWidget* top);

// The factor FitToText would apply, without changing anything.
double TextFitFactor(QWidget* top);

// Runs FitToText on every dialog and plain window of the application as it
// is shown (not on main windows, menus or tool tips).
void InstallTextFit();

} // namespace lumi::platform
