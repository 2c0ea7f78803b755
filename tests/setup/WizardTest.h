// A fixture that opens setup's wizard over a distribution of its own, with
// the launcher recording, and clicks through its pages by caption.
#pragma once

#include "SetupTestSupport.h"
#include "setup/SetupForm.h"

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

    TDistribution Dist;
    std::unique_ptr<setup::TForm1> Form;
    TLaunchRecorder Launches;
};

} // namespace lumi::tests
