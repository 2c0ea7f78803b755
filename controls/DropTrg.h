// The drop target: makes one control accept dropped files and turns the drag
// that passes over it into component events (enter, over, leave, drop) with
// the effect settled from the offered effects, the modifier keys and the
// effects the target accepts. At a drop it reads the file list and the target
// names; what happens to the files is up to the owner's drop event.
#pragma once

#include "controls/DragSrc.h"

#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <functional>

class QMimeData;

namespace lumi::controls {

// Ctrl and Shift both held: deLink; Ctrl: deCopy; Shift: deMove; neither:
// defaultEffect.
TDropEffect KeyStateEffect(Qt::KeyboardModifiers keyState, TDropEffect defaultEffect);
// The wanted effect of keyState when allowed; otherwise defaultEffect when
// allowed is exactly it or link was wanted; otherwise link when allowed;
// otherwise the other of copy and move.
TDropEffect ChooseEffect(Qt::KeyboardModifiers keyState, TDropEffects allowed, TDropEffect defaultEffect);
// The drop-action value a target answers for an offer. Without modifier keys
// an offer the target shares in is kept, except that an offer of several
// effects with copy among them becomes the default effect; otherwise the
// effect is chosen by ChooseEffect among the accepted effects that the source
// offers (all accepted effects when it offers none of them).
std::uint8_t SettleEffect(std::uint8_t offered, Qt::KeyboardModifiers keyState, TDropEffects dropEffects,
                          TDropEffect defaultEffect);

using TOLEDragEnterEvent = std::function<void(QObject* sender, const QMimeData* dataObj, int x, int y,
                                              TDropEffect& effect, bool& accept)>;
using TOLEDragOverEvent =
    std::function<void(QObject* sender, int x, int y, TDropEffect& effect, bool& accept)>;
using TOLEDragDropEvent =
    std::function<void(QObject* sender, int x, int y, TDropEffect effect, bool& accepted)>;

class TDropTarget;

// Receives the drag events of the registered control and answers them for
// its drop target. Each call returns whether the target accepts, and sets
// effect to the drop action it answers.
class TOLEDropTarget : public QObject {
    Q_OBJECT
public:
    explicit TOLEDropTarget(TDropTarget* owner);

    bool DragEnter(const QMimeData* dataObj, Qt::DropActions offered, Qt::KeyboardModifiers keyState,
                   QPoint point, Qt::DropAction& effect);
    bool DragOver(Qt::DropActions offered, Qt::KeyboardModifiers keyState, QPoint point,
                  Qt::DropAction& effect);
    void DragLeave();
    bool Drop(const QMimeData* dataObj, Qt::DropActions offered, Qt::KeyboardModifiers keyState, QPoint point,
              Qt::DropAction& effect);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The settled effect after the over event; false when refused.
    bool Over(Qt::DropActions offered, Qt::KeyboardModifiers keyState, QPoint point, TDropEffect& effect);
    TDropTarget* FOwner;
};

// Makes Target accept dropped files while Enabled. X and Y in the events are
// client coordinates of Target: those of its viewport when it is a scroll
// area (where item views place their items), else its own.
class TDropTarget : public QObject {
    Q_OBJECT
public:
    explicit TDropTarget(QObject* owner = nullptr);
    ~TDropTarget() override;

    QWidget* Target() const { return FTarget; }
    void SetTarget(QWidget* target);
    bool Enabled() const { return FEnabled; }
    void SetEnabled(bool enabled);
    TDropEffect DefaultEffect() const { return FDefaultEffect; }
    // A new default is also added to DropEffects.
    void SetDefaultEffect(TDropEffect effect);
    TDropEffects DropEffects() const { return FDropEffects; }
    // Ignored when empty; a default no longer accepted becomes the first of
    // copy, move and link that is.
    void SetDropEffects(TDropEffects effects);

    TOLEDragEnterEvent OnDragEnter;
    TOLEDragOverEvent OnDragOver;
    TNotifyEvent OnDragLeave;
    TOLEDragDropEvent OnDragDrop;

    // Refilled at every drop; read them inside OnDragDrop. The map pairs by
    // index with Files and is empty when the source offered none (or one
    // that does not pair up).
    QStringList Files;
    QStringList FileNameMap;

    // Whether Target currently takes drops.
    bool Registered() const { return FRegistered; }
    // The widget whose coordinates the events carry.
    QWidget* ClientWidget() const;

private:
    void Register();
    void Revoke();

    QPointer<QWidget> FTarget;
    QMetaObject::Connection FTargetGone;
    bool FEnabled = true;
    TDropEffect FDefaultEffect = deCopy;
    TDropEffects FDropEffects{deCopy, deMove};
    TOLEDropTarget* FOLEDropTarget;
    bool FRegistered = false;
    // Drop acceptance of the target (and its viewport) before registration.
    QPointer<QWidget> FViewport;
    bool FTargetAcceptedDrops = false;
    bool FViewportAcceptedDrops = false;
};

} // namespace lumi::controls
