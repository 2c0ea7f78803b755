// The help archive as setup uses it: the developer's packing of the help
// folder into "Help.dat", and the install's unpacking of the "Help.dat"
// beside setup into the install folder's "HELP" folder.
#pragma once

namespace lumi::setup {

// Packs the help files of InstallDir into InstallDir/"Help.dat"; raises
// platform::EInOutError at the first failure.
void CompileHelpDat();
// Unpacks the "Help.dat" beside the running setup into InstallDir/"HELP",
// which must exist and be no link, logging the files it creates. A missing
// archive means no help files (HelpInstalled stays false) and is no failure;
// an archive that does not give every help file its contents is (InstallError
// says so).
bool ExtractHelpFiles();

} // namespace lumi::setup
