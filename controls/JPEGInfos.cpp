#include "controls/JPEGInfos.h"

#include "controls/FileUtils.h"

#include <exception>

namespace lumi::controls {

TJPEGInfos::TJPEGInfos(std::vector<TJob> files, const QString& directory, std::uint64_t serial,
                       TJPEGFileListView* listView, TJPEGFileListView::TInfoReader reader)
    : ListView(listView), FFiles(std::move(files)), FDirectory(directory), FSerial(serial),
      FReader(std::move(reader)) {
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
    for (const TJob& job : FFiles) {
        if (Terminated()) break;
        FileName = ConcatPath(FDirectory, job.Caption);
        Info = formats::TUniInfoRec{};
        try {
            FReader(formats::GetImageFormatOfFile(FileName), FileName, Info);
        } catch (const std::exception&) {
            // A failing reader leaves the item read with no summary; the
            // scan goes on with the next file.
            Info = formats::TUniInfoRec{};
        }
        if (!Terminated()) ListView->InfoRead(FSerial, job.Index, Info);
    }
    FileName.clear();
    WasTerminated = Terminated();
}

} // namespace lumi::controls
