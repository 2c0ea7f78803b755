/*
 * Reads header summaries on the worker thread, either from one fixed list of files or from batches
 * pulled from a source until it yields none, handing each result to the sink. Both constructors
 * raise Running before Start, set the end handler, and start at once; the destructor clears
 * Running.
 */
#include "controls/JPEGInfos.h"

#include "controls/FileUtils.h"

#include <exception>

namespace lumi::controls {

TJPEGInfos::TJPEGInfos(std::vector<TJob> files, const QString& directory, TInfoReader reader, TSink sink)
    : FFiles(std::move(files)), FDirectory(directory), FReader(std::move(reader)), FSink(std::move(sink)) {
    FSink.Running->store(true);
    SetPriority(platform::tpLower);
    SetFreeOnTerminate(true);
    // Set before Start, so the end handler is in place however soon the body finishes.
    OnTerminate = [this](platform::TThread*) { FSink.Done(this); };
    Start();
}

TJPEGInfos::TJPEGInfos(TJobSource source, const QString& directory, TInfoReader reader, TSink sink)
    : FSource(std::move(source)), FDirectory(directory), FReader(std::move(reader)), FSink(std::move(sink)) {
    FSink.Running->store(true);
    SetPriority(platform::tpLower);
    SetFreeOnTerminate(true);
    OnTerminate = [this](platform::TThread*) { FSink.Done(this); };
    Start();
}

TJPEGInfos::~TJPEGInfos() {
    FSink.Running->store(false);
}

void TJPEGInfos::Execute() {
    bool walked = true;
    if (!FSource) {
        ReadFiles();
    } else {
        for (;;) {
            FFiles.clear();
            if (Terminated()) break;
            walked = FSource(FFiles);
            // The walk ends when the source fails, hands back an empty batch, or a stop comes
            // while reading.
            if (!walked || FFiles.empty() || !ReadFiles()) break;
        }
        FFiles.clear();
    }
    FileName.clear();
    // A source that can no longer walk the files makes the run count as stopped.
    WasTerminated = Terminated() || !walked;
}

bool TJPEGInfos::ReadFiles() {
    for (const TJob& job : FFiles) {
        if (Terminated()) return false;
        FileName = ConcatPath(FDirectory, job.Caption);
        // Cleared per file so no fields of the previous file carry over into this one.
        Info = formats::TUniInfoRec{};
        try {
            FReader(formats::GetImageFormatOfFile(FileName), FileName, Info);
        } catch (const std::exception&) {
            // A failing reader leaves the item read with no summary; the
            // scan goes on with the next file.
            Info = formats::TUniInfoRec{};
        }
        // Checked after the read, because a stop may arrive while it runs.
        if (!Terminated()) FSink.InfoRead(job.Index, Info);
    }
    return !Terminated();
}

} // namespace lumi::controls
