// The detail view's header reader: a self-freeing worker at below-normal
// priority that reads one file's header summary at a time and hands it to its
// list on the interface thread, where the list names the next file.
#pragma once

#include "controls/FileListView.h"
#include "formats/Images.h"
#include "platform/Thread.h"

namespace lumi::controls {

class TJPEGInfos final : public platform::TThread {
public:
    // Starts at once; the list's ThreadRunning is set before the body runs.
    TJPEGInfos(const QString& fileName, TJPEGFileListView* listView, TJPEGFileListView::TInfoReader reader);
    // Runs on the worker when it ends; clears the list's ThreadRunning.
    ~TJPEGInfos() override;

    // Fields in their documented order. FileName is written only by the
    // list's InfoReady, while this thread waits for it.
    QString FileName;
    TJPEGFileListView* ListView;
    formats::TUniInfoRec Info;
    bool WasTerminated = false;

protected:
    void Execute() override;

private:
    TJPEGFileListView::TInfoReader FReader;
};

} // namespace lumi::controls
