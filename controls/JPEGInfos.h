// The detail view's header reader: a self-freeing worker at below-normal
// priority that reads the header summaries of the files its list named when
// it started, in that order, and hands the results to the list in batches
// without waiting for the interface thread.
#pragma once

#include "controls/FileListView.h"
#include "formats/Images.h"
#include "platform/Thread.h"

#include <cstdint>
#include <vector>

namespace lumi::controls {

class TJPEGInfos final : public platform::TThread {
public:
    // A file to read: its row when the scan began and its caption.
    struct TJob {
        int Index;
        QString Caption;
    };
    // Starts at once; the list's ThreadRunning is set before the body runs.
    // Results go to the list under serial, which the list changes to drop
    // whatever this reader still hands over.
    TJPEGInfos(std::vector<TJob> files, const QString& directory, std::uint64_t serial,
               TJPEGFileListView* listView, TJPEGFileListView::TInfoReader reader);
    // Runs on the worker when it ends; clears the list's ThreadRunning.
    ~TJPEGInfos() override;

    // Fields in their documented order; the reader's own while it runs.
    QString FileName;
    TJPEGFileListView* ListView;
    formats::TUniInfoRec Info;
    bool WasTerminated = false;

protected:
    void Execute() override;

private:
    std::vector<TJob> FFiles;
    QString FDirectory;
    std::uint64_t FSerial;
    TJPEGFileListView::TInfoReader FReader;
};

} // namespace lumi::controls
