#include "TestSupport.h"

#include "browser/MainForm.h"
#include "browser/Options.h"
#include "platform/Registry.h"

#include <QFile>
#include <QTest>
#include <gtest/gtest.h>

using namespace lumi::browser;
using lumi::platform::RegistryFilePath;

TEST(MainForm, ClosingWritesTheSettingsThatTheNextStartReads) {
    QFile::remove(RegistryFilePath());
    LoadSettings();
    {
        TMainForm form;
        EXPECT_EQ(form.windowTitle(), "Lumiscope");
        form.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
        form.resize(700, 500);
        form.move(40, 60);
        QTest::qWait(20);
        form.close();
    }
    ASSERT_TRUE(QFile::exists(RegistryFilePath()));
    ResetSettings();
    LoadSettings();
    EXPECT_EQ(BottomRight.x() - TopLeft.x(), 700);
    EXPECT_EQ(BottomRight.y() - TopLeft.y(), 500);
    TMainForm again;
    EXPECT_EQ(again.size(), QSize(700, 500));
}
