// Handing lists of files to other programs (and to the browser itself) by
// drag and drop and by the clipboard: the drag source with its mouse-based
// drag detection, the data object that offers the files, the drop source that
// answers the drag loop, the clipboard copy and paste functions, and the
// readers that take a file list and its target names out of received data.
// These pieces never touch the files themselves; the receiver does the work.
#pragma once

#include <QMimeData>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>

namespace lumi::controls {

using TNotifyEvent = std::function<void(QObject* sender)>;

enum TDropEffect : std::uint8_t { deCopy, deMove, deLink };

// A set of effects held in one byte, bit n for effect n, so its value is the
// drop-action value of Qt (copy 1, move 2, link 4).
class TDropEffects {
public:
    constexpr TDropEffects() = default;
    constexpr explicit TDropEffects(std::uint8_t bits) : FBits(static_cast<std::uint8_t>(bits & AllBits)) {}
    constexpr TDropEffects(std::initializer_list<TDropEffect> effects) {
        for (auto e : effects)
            Include(e);
    }

    constexpr bool Contains(TDropEffect e) const { return e <= deLink && (FBits >> e) & 1; }
    constexpr void Include(TDropEffect e) {
        if (e <= deLink) FBits |= static_cast<std::uint8_t>(1u << e);
    }
    constexpr void Exclude(TDropEffect e) { FBits &= static_cast<std::uint8_t>(~(1u << e)); }
    constexpr std::uint8_t Bits() const { return FBits; }
    constexpr bool Empty() const { return FBits == 0; }
    constexpr bool operator==(const TDropEffects&) const = default;

    static constexpr std::uint8_t AllBits = 0x07;

private:
    std::uint8_t FBits = 0;
};

// One effect as its drop-action bit.
constexpr std::uint8_t EffectBit(TDropEffect e) {
    return static_cast<std::uint8_t>(1u << e);
}
// A drop-action value as one effect: 1 copy, 2 move, 4 link. A value with
// several bits gives its lowest bit that is in within, else its lowest bit;
// a value without any gives deCopy.
TDropEffect EffectOfBits(std::uint8_t bits, TDropEffects within = TDropEffects(TDropEffects::AllBits));

// The outcome of a drag.
enum TDragResult : std::uint8_t {
    drNothing = 0,    // nothing to drag
    drNotDropped = 1, // cancelled, or refused by the target
    drDropped = 2,
};
using TEndDragEvent = std::function<void(QObject* sender, TDragResult dragResult)>;

// What a data object is for: a clipboard copy also offers GNOME's list.
enum TDataUse : std::uint8_t { duDrag, duClipboard };

// The data object of a drag or a clipboard copy: its own copy of the file
// names, offered as our drop-file block and as text/uri-list (and, on the
// clipboard, as x-special/gnome-copied-files). Each request builds the bytes
// afresh from the names.
class TMyDataObject : public QMimeData {
    Q_OBJECT
public:
    TMyDataObject(const QStringList& files, TDataUse use);

    const QStringList& Files() const { return FFiles; }
    QStringList formats() const override;
    bool hasFormat(const QString& mimeType) const override;

protected:
    QVariant retrieveData(const QString& mimeType, QMetaType type) const override;

private:
    QStringList FFiles;
    TDataUse FUse;
};

class TDragSource;

// The drop source's answer to the drag loop.
enum TDragContinue : std::uint8_t { dcContinue, dcCancel, dcDrop };

// Answers the drag loop on behalf of a drag source: whether to go on, cancel
// or drop, and which effect the target under the pointer last reported.
class TMyDropSource {
public:
    explicit TMyDropSource(TDragSource* owner) : FOwner(owner) {}

    // Escape cancels; a held left button continues; a released one drops
    // when the owner still has files (firing its OnDropping first when the
    // target under the pointer accepts), else cancels.
    TDragContinue QueryContinueDrag(bool escapePressed, Qt::MouseButtons buttons);
    // The effect the target under the pointer reports, IgnoreAction for none.
    void GiveFeedback(Qt::DropAction effect) { FLastEffect = effect; }
    Qt::DropAction LastEffect() const { return FLastEffect; }

private:
    TDragSource* FOwner;
    Qt::DropAction FLastEffect = Qt::IgnoreAction;
};

// What the modal drag loop reports: whether the data was dropped and the
// effect the target took.
struct TDragOutcome {
    bool Dropped = false;
    Qt::DropAction Effect = Qt::IgnoreAction;
};

// Runs the modal drag loop for data with the offered effects, telling
// dropSource of feedback and asking it whether to go on.
using TDragRunner = std::function<TDragOutcome(QObject* dragSource, std::unique_ptr<QMimeData> data,
                                               Qt::DropActions effects, TMyDropSource& dropSource)>;
// The platform's loop through QDrag.
TDragOutcome RunQDrag(QObject* dragSource, std::unique_ptr<QMimeData> data, Qt::DropActions effects,
                      TMyDropSource& dropSource);

enum TDragState : std::uint8_t { dsIdle, dsDetecting, dsDragging };

// Watches a pressed mouse on a control and, once it moves far enough, runs a
// drag of its file list. The list is kept sorted (display order) with each
// name once.
class TDragSource : public QObject {
    Q_OBJECT
public:
    explicit TDragSource(QObject* owner = nullptr);
    ~TDragSource() override;

    TDropEffects DropEffects{deCopy}; // effects offered to the target
    bool VerifyFiles = false;         // every name must be an existing file
    TNotifyEvent OnDropping;          // released over a target that accepts
    TNotifyEvent OnStartDrag;         // the drag begins; fill the list here
    TEndDragEvent OnEndDrag;          // the drag has ended
    // The modal drag loop; RunQDrag unless a test replaces it.
    TDragRunner DragRunner = RunQDrag;

    const QStringList& Files() const { return FFiles; }
    void ClearFiles() { FFiles.clear(); }
    void AddFile(const QString& name);       // added as given, also when empty
    void AddFiles(const QStringList& names); // every non-empty name

    // Begins watching the mouse pressed at (x, y) on control; ignored unless
    // idle. The drag starts when the pointer, with the left button held,
    // reaches or leaves the control's edge, or moves more than a non-zero
    // threshold away from the start.
    void StartDragDetect(QWidget* control, int tag, int thresholdX, int thresholdY, int x, int y);
    TDragResult RunDragDrop();

    TDragState State() const { return FState; }
    int Tag() const { return FTag; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void EndDetect();
    void StartDrag();

    QStringList FFiles;
    TDragState FState = dsIdle;
    QPointer<QWidget> FControl;
    QMetaObject::Connection FControlGone;
    int FTag = 0;
    int FStartX = 0;
    int FStartY = 0;
    int FWidth = 0;
    int FHeight = 0;
    int FThresholdX = 0;
    int FThresholdY = 0;
};

// Puts a data object over a copy of files on the clipboard: 0 on success, -1
// (clipboard unchanged) when files is empty, its first name is empty, or
// verify is set and a name is not an existing file.
int CopyFilesToClipboard(const QStringList& files, bool verify);
// Appends the clipboard's files to files; False when it holds none.
bool PasteFileList(QStringList& files);
// Appends the clipboard's files and their target names; False, with both
// lists unchanged, when either cannot be read or they do not pair up.
bool PasteFileListWithMap(QStringList& files, QStringList& map);

// Appends the files of received data: our drop-file block first, then the
// local files of text/uri-list, then those of GNOME's copied-files list,
// whichever first gives any. False, files unchanged, when none does.
bool ReadDropFiles(const QMimeData* dataObj, QStringList& files);
// Appends the target names of received data; False, map unchanged, when it
// has none or one of them is not a plain file name.
bool ReadFileNameMap(const QMimeData* dataObj, QStringList& map);
// Whether data holds files that ReadDropFiles can read, and a non-empty
// target-name list that ReadFileNameMap can read.
bool HasDropFiles(const QMimeData* dataObj);
bool HasFileNameMap(const QMimeData* dataObj);
// Whether data marks its files as cut in a file manager (GNOME's list says
// "cut", or KDE's cut-selection marker is set): pasting them moves them.
bool IsCutSelection(const QMimeData* dataObj);

} // namespace lumi::controls
