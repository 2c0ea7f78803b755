// The setup wizard's pages and its folder chooser at the default font and at
// 150% text scale: no caption cut, no control below its least size.
#include "LayoutCheck.h"
#include "SetupTestSupport.h"
#include "platform/ui/TextFit.h"
#include "setup/SelFldr.h"
#include "setup/SetupForm.h"

#include <gtest/gtest.h>

using namespace lumi::setup;
using namespace lumi::tests;

namespace {

// Parameterised by the text scale factor, so each test below runs once at each value the suite
// lists, 1.0 and 1.5.
class SetupLayoutTest : public ::testing::TestWithParam<double> {
protected:
    void SetUp() override {
        lumi::platform::InstallTextFit();
        ResetSetupFolders(Dist.Folder + "/setup");
        // The scale is set after the folders are reset and kept until TearDown, which drops it
        // before clearing the folders.
        Scale = std::make_unique<TTextScale>(GetParam());
    }
    void TearDown() override {
        Scale.reset();
        ClearFolders();
    }
    // Passes only when no fault was found; otherwise it reports the scale and lists each fault on
    // its own indented line.
    void Expect(const char* what, const QStringList& faults) {
        EXPECT_TRUE(faults.isEmpty())
            << what << " at " << GetParam() << "x:\n  " << faults.join(QStringLiteral("\n  ")).toStdString();
    }

    TDistribution Dist{"layout-dist"};
    TLaunchRecorder Launches;
    std::unique_ptr<TTextScale> Scale;
};

} // namespace

TEST_P(SetupLayoutTest, WizardPagesAndFolderChooser) {
    {
        // The wizard is scoped so it is destroyed before the chooser is built and checked.
        TForm1 wizard(QStringLiteral("setup"), {});
        Expect("wizard", ShownLayoutFaults(&wizard));
    }
    TSelFolder chooser;
    Expect("folder chooser", ShownLayoutFaults(&chooser));
}

INSTANTIATE_TEST_SUITE_P(TextScales, SetupLayoutTest, ::testing::Values(1.0, 1.5),
                         [](const ::testing::TestParamInfo<double>& info) {
                             // 1.0 becomes "Default"; any other value, here only 1.5, becomes
                             // "Scaled150".
                             return info.param == 1.0 ? std::string("Default") : std::string("Scaled150");
                         });
