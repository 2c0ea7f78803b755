#include "controls/JPEGInfos.h"

#include <exception>

namespace lumi::controls {

TJPEGInfos::TJPEGInfos(const QString& fileName, TJPEGFileListView* listView,
                       TJPEGFileListView::TInfoReader reader)
    : FileName(fileName), ListView(listView), FReader(std::move(reader)) {
    ListView->FThreadRunning.store(true);
    SetPriority(platform::tpLower);
    SetFreeOnTerminate(true);
    OnTerminate = [lv = listView](platform::TThread* t) { lv->InfoThreadDone(static_cast<TJPEGInfos*>(t)); };
    Start();
}

TJPEGInfos::~TJPEGInfos() {
    ListView->FThreadRunning.store(false);
}

void TJPEGInfos::Execute() {
    while (!FileName.isEmpty() && !Terminated()) {
        Info = formats::TUniInfoRec{};
        try {
            FReader(formats::GetImageFormatOfFile(FileName), FileName, Info);
        } catch (const std::exception&) {
            // A failing reader leaves the item read with no summary; the
            // scan goes on with the next file.
            Info = formats::TUniInfoRec{};
        }
        if (!Terminated()) Synchronize([this] { ListView->InfoReady(this); });
    }
    WasTerminated = Terminated();
}

} // namespace lumi::controls
