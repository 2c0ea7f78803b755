// The detail view's header reader: a self-freeing worker at below-normal
// priority that reads the header summaries of the files it was given, in that
// order, and hands each result to its sink without waiting for the interface
// thread. It knows the files, the summary call and the sink, not who started
// it; batching and dropping stale results are the sink's business.
#pragma once

#include "formats/Images.h"
#include "platform/Thread.h"

#include <QString>
#include <atomic>
#include <functional>
#include <vector>

namespace lumi::controls {

class TJPEGInfos final : public platform::TThread {
public:
    // The summary call for one file.
    using TInfoReader = std::function<bool(formats::TImageFormat, const QString&, formats::TUniInfoRec&)>;
    // A file to read: its row when the scan began and its caption.
    struct TJob {
        int Index;
        QString Caption;
    };
    // Where the reader reports.
    struct TSink {
        // Worker thread, once per file read before a stop; must not wait
        // for the interface thread.
        std::function<void(int index, const formats::TUniInfoRec& info)> InfoRead;
        // Interface thread, the end handler once the body has ended.
        std::function<void(TJPEGInfos* thread)> Done;
        // Raised before the body starts; cleared by the destructor as its
        // last touch of anything outside the reader.
        std::atomic<bool>* Running = nullptr;
    };
    // Worker thread: appends the next files to read to files, none once
    // there are no more; false when the files can no longer be walked (the
    // reader then ends as stopped).
    using TJobSource = std::function<bool(std::vector<TJob>& files)>;
    // Starts at once; Running is set before the body runs.
    TJPEGInfos(std::vector<TJob> files, const QString& directory, TInfoReader reader, TSink sink);
    // The files are taken from source on the reader's thread, a part at a
    // time, so that starting costs nothing per file.
    TJPEGInfos(TJobSource source, const QString& directory, TInfoReader reader, TSink sink);
    // Runs on the worker when it ends; clears Running.
    ~TJPEGInfos() override;

    // Fields in their documented order; the reader's own while it runs.
    QString FileName;
    formats::TUniInfoRec Info;
    bool WasTerminated = false;

protected:
    void Execute() override;

private:
    // Reads the files, false once stopped.
    bool ReadFiles();

    std::vector<TJob> FFiles;
    TJobSource FSource;
    QString FDirectory;
    TInfoReader FReader;
    TSink FSink;
};

} // namespace lumi::controls
