// A fixture that opens setup's wizard over a distribution of its own, with
// the launcher recording, and clicks through its pages by caption.
#pragma once

#include "SetupTestSupport.h"
#include "setup/SetupForm.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>
#include <gtest/gtest.h>

#include <memory>

namespace lumi::tests {

class TWizardTest : public ::testing::Test {
protected:
    explicit TWizardTest(const QString& distName) : Dist(distName) {}
    void SetUp() override { ResetSetupFolders(Dist.Folder + "/setup"); }
    void TearDown() override {
        Form.reset();
        setup::ClearFolders();
    }
    setup::TForm1& Open(const QString& name = QStringLiteral("setup"), const QStringList& params = {}) {
        Form = std::make_unique<setup::TForm1>(name, params);
        Form->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(Form.get()));
        return *Form;
    }
    int Page() const { return Form->Pages->currentIndex(); }
    void Click(int page, const QString& caption) {
        ASSERT_EQ(Page(), page);
        QPushButton* b = Form->Button(page, caption);
        ASSERT_NE(b, nullptr) << caption.toStdString();
        QTest::mouseClick(b, Qt::LeftButton);
    }
    // Opens the wizard and goes through the pages up to the install page,
    // with target typed as the folder and the shortcuts chosen.
    void OpenAtInstallPage(const QString& target, bool group, bool menuItem, bool link) {
        Open();
        Click(setup::spStart, "Next >");
        Click(setup::spLicence, "&Next >");
        Form->DirName->setText(target);
        Click(setup::spDirectory, "Next >");
        ASSERT_EQ(Page(), setup::spGroups);
        Form->MkGroup->setChecked(group);
        Form->MkMenuItem->setChecked(menuItem);
        Form->MkLink->setChecked(link);
        Click(setup::spGroups, "Next >");
        ASSERT_EQ(Page(), setup::spInstall);
    }

    TDistribution Dist;
    std::unique_ptr<setup::TForm1> Form;
    TLaunchRecorder Launches;
};

} // namespace lumi::tests
