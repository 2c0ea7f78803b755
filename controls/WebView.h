// The preview pane beside the file list: it shows the current folder (its
// icon and its name, or a drive's display name) and, a moment after the
// user stopped moving through the list, the selected file: its name, its
// size, a preview of at most 128 x 128 pixels, the image's pixel size, and
// the links "Show" and "Properties" that ask the main window to open it.
// The file part waits until the selection has rested for 200 ms, tested on
// a 500 ms timer, so that holding an arrow key down decodes no preview for
// every file passed.
#pragma once

#include "controls/PixoTypes.h"

#include <QBasicTimer>
#include <QScrollArea>
#include <QString>
#include <cstdint>
#include <functional>

class QFrame;
class QLabel;

namespace lumi::controls {

class TFileListItem;

class TWebView : public QScrollArea {
    Q_OBJECT
public:
    explicit TWebView(QWidget* parent = nullptr);
    ~TWebView() override;

    // Shows a folder, or with isDrive the display name of the drive whose
    // root path is, and clears the file part.
    void SetFolder(const QString& path, bool isDrive);
    // Announces the selected file; an empty name clears the file part.
    // Does nothing before the pane's window exists. Only the item's size is
    // kept, so a list that drops the item meanwhile leaves nothing dangling.
    void SetFile(const QString& fileName, const TFileListItem* item);
    // Shows a pending file whose settle time has passed, then stops the timer.
    void StopUpdates();
    // The timer message: number 7 stamps a change with param as its time;
    // any other number shows a pending file once its settle time is over.
    void WMTimer(int timerNumber, std::int64_t param);

    TFileShowEvent OnShowImage;

    bool UpdatePending() const { return FUpdatePending; }
    std::int64_t ChangeStamp() const { return FChangeStamp; }
    bool TimerRunning() const { return FTimerRunning; }
    const QString& CurrentFile() const { return FCurrentFile; }
    // The text of the error that stopped the last preview, empty when none.
    const QString& PreviewError() const { return FPreviewError; }

    // The system tick count in milliseconds; tests install their own clock
    // (an empty function restores the real one).
    using TTickCount = std::function<std::int64_t()>;
    static void SetTickCount(TTickCount tickCount);
    static std::int64_t TickCount();

    // Interval of the timer and the rest a selection needs before it is shown.
    static constexpr int TimerInterval = 500;
    static constexpr int SettleTime = 200;
    static constexpr int StampTimer = 7;

    // The children, owned by the pane.
    QLabel* FolderIcon = nullptr;
    QLabel* FolderNameLabel = nullptr;
    QFrame* Divider = nullptr;
    QLabel* PromptLabel = nullptr;
    QLabel* FileNameLabel = nullptr;
    QLabel* PreviewImage = nullptr;
    QLabel* ShowLink = nullptr;
    QLabel* PropertiesLink = nullptr;
    QLabel* SizeLabel = nullptr;
    QLabel* DimensionsLabel = nullptr;

protected:
    void timerEvent(QTimerEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void ClearFilePart();
    // Clears the file part when the shown file is gone; true when it was.
    bool DropMissingFile();
    void ShowFilePart();
    void LoadPreview();
    void LinkClick(QObject* sender);
    void UpdateContentSize();

    QWidget* FContent = nullptr;
    QBasicTimer FTimer;
    qint64 FCurrentSize = 0;
    bool FUpdatePending = false;
    std::int64_t FChangeStamp = 0;
    bool FTimerRunning = false;
    QString FCurrentFile;
    QString FPreviewError;
    // The preview and the links answer clicks once a file part was shown.
    bool FClickable = false;
};

} // namespace lumi::controls
