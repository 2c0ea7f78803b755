// A main window's test: a fresh folder as the fake computer's only mount, no
// settings store and the settings as at first start (no preview, the icon
// view); the window and the hooks on the viewer go at the end.
#pragma once

#include "../controls/FakeMounts.h"
#include "TestSupport.h"

#include "browser/FolderPane.h"
#include "browser/MainForm.h"
#include "browser/Options.h"
#include "controls/FileListView.h"
#include "platform/Registry.h"
#include "platform/Thread.h"

#include <QFile>
#include <gtest/gtest.h>
#include <memory>

namespace lumi::tests {

// The window reads a folder on a worker: this waits until the folder
// chosen last is read and shown.
inline void WaitFolderShown(browser::TMainForm& form) {
    platform::PumpUntil([&form] { return !form.Folders().Busy && !form.Ui().FileList->Reading(); });
}

class TMainFormTest : public ::testing::Test {
protected:
    explicit TMainFormTest(const QString& rootName) : FRootName(rootName) {}
    void SetUp() override {
        Root = FreshDir(FRootName);
        Fake = std::make_unique<TFakeComputer>(std::vector{Mount(Root)});
        QFile::remove(platform::RegistryFilePath());
        browser::ResetSettings(); // also forgets the favourites
        browser::Settings.ShowPreview = false;
        browser::Settings.ViewMode = browser::vmList;
    }
    void TearDown() override {
        Form.reset();
        Fake.reset();
        browser::TMainForm::ShowImage = nullptr;
        browser::TMainForm::ShowSlideShow = nullptr;
        browser::ResetSettings();
    }

    QString Root;
    std::unique_ptr<TFakeComputer> Fake;
    std::unique_ptr<browser::TMainForm> Form;

private:
    QString FRootName;
};

} // namespace lumi::tests
