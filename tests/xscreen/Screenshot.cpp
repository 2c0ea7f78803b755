// The developer's screenshot of a viewer in the middle of an animation, on
// the tests' own X server: tools/screenshot-viewer runs it.
#include "ScreenSupport.h"

#include "browser/ImgWin.h"
#include "browser/Options.h"
#include "controls/ImageFile.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QScreen>
#include <QTest>
#include <cstdio>
#include <memory>

namespace lumi::tests {

int ScreenshotViewer(const QString& gif, const QString& out) {
    browser::ResetSettings();
    browser::Settings.ViewStayOnTop = true;
    auto viewer = std::make_unique<browser::TViewForm>();
    viewer->LoadImage(gif);
    if (!ShowAndWait(viewer.get())) {
        std::fprintf(stderr, "the viewer did not show\n");
        return 1;
    }
    // Mid-animation: after the picture has changed from its first frame twice.
    const QImage first = GrabWidget(viewer->ImageFile);
    QImage last = first;
    int changes = 0;
    QElapsedTimer clock;
    clock.start();
    while (changes < 2 && clock.elapsed() < 10000) {
        QTest::qWait(10);
        const QImage now = GrabWidget(viewer->ImageFile);
        if (DifferentPixels(now, last) > 0) ++changes;
        last = now;
    }
    if (changes < 2) std::fprintf(stderr, "the picture did not change: not an animation?\n");
    const QImage screen = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
    if (!screen.save(out)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(out));
        return 1;
    }
    std::printf("screenshot written to %s\n", qPrintable(out));
    return 0;
}

} // namespace lumi::tests
