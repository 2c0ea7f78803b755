// formats/ serves programs without widgets as well as the browser: this test
// program links it with Qt Core and Gui alone, runs on a QGuiApplication, and
// checks that the header readers and preview loaders work there and that no
// Widgets library came along.
#include "TestSupport.h"
#include "formats/Images.h"
#include "formats/Thumbs.h"
#include "formats/UniInfo.h"

#include <QDir>
#include <QGuiApplication>
#include <QImageReader>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <clocale>
#include <link.h>
#include <string>
#include <vector>

using namespace lumi::formats;
using lumi::tests::DataFile;

namespace {

std::vector<std::string> LoadedLibraries() {
    std::vector<std::string> names;
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) {
            if (info->dlpi_name) static_cast<std::vector<std::string>*>(data)->push_back(info->dlpi_name);
            return 0;
        },
        &names);
    return names;
}

bool Loaded(const std::vector<std::string>& libraries, const std::string& part) {
    for (const std::string& name : libraries)
        if (name.find(part) != std::string::npos) return true;
    return false;
}

} // namespace

TEST(FormatsHeadless, HeadersAndPreviewsWithoutWidgets) {
    struct Case {
        const char* file;
        TImageFormat kind;
        bool qtReads; // Qt's own reader knows the kind and gives the size to compare with
    } cases[] = {
        {"jpeg/baseline.jpg", ifJPEG, true},       {"jpeg/progressive.jpg", ifJPEG, true},
        {"gif/static.gif", ifGIF, true},           {"gif/transparent.gif", ifGIF, true},
        {"headers/bmp-24bit.bmp", ifBMP, true},    {"headers/bmp-8bit.bmp", ifBMP, true},
        {"tiff/cp-rgb-lzw-mm.tif", ifTIFF, false}, {"avi/mjpeg-24x16.avi", ifAVI, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const QString path = DataFile(QString::fromLatin1(c.file));
        ASSERT_EQ(GetImageFormatOfFile(path), c.kind);
        TUniInfoRec info;
        ASSERT_TRUE(GetUniInfo(c.kind, path, info));
        const QSize size(info.Width, info.Height);
        EXPECT_TRUE(ImageSizeAcceptable(size));
        if (c.qtReads) {
            EXPECT_EQ(size, QImageReader(path).size());
        }

        int width = 64, height = 64;
        const auto preview = PreviewLoader(c.kind)(path, width, height);
        ASSERT_TRUE(preview);
        EXPECT_EQ(QSize(width, height), size);
        EXPECT_FALSE(preview->isNull());
        EXPECT_LE(preview->width(), 64);
        EXPECT_LE(preview->height(), 64);
    }
}

// Every library the program was linked with is loaded at its start (it is
// linked without --as-needed, so an unused one counts too).
TEST(FormatsHeadless, NoWidgetsLibraryIsLoaded) {
    const std::vector<std::string> libraries = LoadedLibraries();
    ASSERT_TRUE(Loaded(libraries, "libQt6Gui.so")) << "the list of loaded libraries is not the process's";
    EXPECT_FALSE(Loaded(libraries, "libQt6Widgets.so"));
}

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("LC_ALL", "C.UTF-8");
    std::setlocale(LC_ALL, "C.UTF-8");
    QTemporaryDir home(QDir::tempPath() + QStringLiteral("/lumi-test-home-XXXXXX"));
    if (!home.isValid()) return 2;
    lumi::tests::UseTestHome(home.path());
    QGuiApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
