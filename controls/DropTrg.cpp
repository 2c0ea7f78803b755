// Drop target and effect rules. The target watches the drag events of its
// control (and of the viewport of a scroll area, which is where Qt delivers
// them for item views) and consumes them, so the control's own drag and drop
// handling never sees a drag while the target is registered.
#include "controls/DropTrg.h"

#include <QAbstractScrollArea>
#include <QDragEnterEvent>
#include <QDragLeaveEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QWidget>

namespace lumi::controls {

namespace {

bool Ctrl(Qt::KeyboardModifiers keyState) {
    return keyState.testFlag(Qt::ControlModifier);
}
bool Shift(Qt::KeyboardModifiers keyState) {
    return keyState.testFlag(Qt::ShiftModifier);
}

// Keeps only the bits that TDropEffects knows, so Qt action flags outside AllBits never reach the
// effect logic below.
std::uint8_t OfferBits(Qt::DropActions offered) {
    return static_cast<std::uint8_t>(offered.toInt() & TDropEffects::AllBits);
}

} // namespace

// Both keys are tested before either alone; tested the other way round, Ctrl with Shift would stop
// at the Ctrl branch and give copy.
TDropEffect KeyStateEffect(Qt::KeyboardModifiers keyState, TDropEffect defaultEffect) {
    if (Ctrl(keyState) && Shift(keyState)) return deLink;
    if (Ctrl(keyState)) return deCopy;
    if (Shift(keyState)) return deMove;
    return defaultEffect;
}

// Falls back step by step when the key-chosen effect is not allowed. With Ctrl held, allowed
// {move, link} and default move: copy is not allowed, allowed is not just move, and link is
// allowed, so the result is link.
TDropEffect ChooseEffect(Qt::KeyboardModifiers keyState, TDropEffects allowed, TDropEffect defaultEffect) {
    const TDropEffect wanted = KeyStateEffect(keyState, defaultEffect);
    if (allowed.Contains(wanted)) return wanted;
    if (allowed == TDropEffects{defaultEffect} || wanted == deLink) return defaultEffect;
    if (allowed.Contains(deLink)) return deLink;
    return wanted == deCopy ? deMove : deCopy;
}

// Returns bits, not one effect: an offer kept unchanged may hold several, such as move and link
// together, which the callers hand to EffectOfBits with the accepted effects.
std::uint8_t SettleEffect(std::uint8_t offered, Qt::KeyboardModifiers keyState, TDropEffects dropEffects,
                          TDropEffect defaultEffect) {
    offered &= TDropEffects::AllBits;
    if (!Ctrl(keyState) && !Shift(keyState) && offered != 0 && (offered & dropEffects.Bits()) != 0) {
        // Under Qt's action values these offers are copy with move, with link, or with both. Each
        // becomes the default effect's bit, whether or not the source offered that effect.
        if (offered == 3 || offered == 5 || offered == 7) return EffectBit(defaultEffect);
        return offered;
    }
    // Choosing among what the source offers keeps a copy-only source from
    // being asked to move (Shift held), which it never agreed to.
    TDropEffects allowed(static_cast<std::uint8_t>(dropEffects.Bits() & offered));
    // When the source offers nothing the target accepts, the choice runs over all accepted
    // effects. Its result then lies outside the offer, and DragEnter and Over refuse the drag by
    // their offer check unless a handler changes the effect.
    if (allowed.Empty()) allowed = dropEffects;
    return EffectBit(ChooseEffect(keyState, allowed, defaultEffect));
}

// --- event side ------------------------------------------------------------

TOLEDropTarget::TOLEDropTarget(TDropTarget* owner) : QObject(owner), FOwner(owner) {}

// The handler sees the settled effect and may change it or clear accept. The effect it leaves is
// the one reported to Qt, even when the answer is a refusal.
bool TOLEDropTarget::DragEnter(const QMimeData* dataObj, Qt::DropActions offered,
                               Qt::KeyboardModifiers keyState, QPoint point, Qt::DropAction& effect) {
    const std::uint8_t bits = OfferBits(offered);
    TDropEffect e = EffectOfBits(SettleEffect(bits, keyState, FOwner->DropEffects(), FOwner->DefaultEffect()),
                                 FOwner->DropEffects());
    bool accept = true;
    if (FOwner->OnDragEnter) FOwner->OnDragEnter(FOwner, dataObj, point.x(), point.y(), e, accept);
    effect = static_cast<Qt::DropAction>(EffectBit(e));
    // A source can only carry out an effect it offered.
    return accept && (EffectBit(e) & bits) != 0;
}

// DragOver and Drop both call this, so the effect is settled again from the keys held at that
// moment, and OnDragOver runs once more just before a drop.
bool TOLEDropTarget::Over(Qt::DropActions offered, Qt::KeyboardModifiers keyState, QPoint point,
                          TDropEffect& e) {
    const std::uint8_t bits = OfferBits(offered);
    e = EffectOfBits(SettleEffect(bits, keyState, FOwner->DropEffects(), FOwner->DefaultEffect()),
                     FOwner->DropEffects());
    bool accept = true;
    if (FOwner->OnDragOver) FOwner->OnDragOver(FOwner, point.x(), point.y(), e, accept);
    return accept && (EffectBit(e) & bits) != 0;
}

bool TOLEDropTarget::DragOver(Qt::DropActions offered, Qt::KeyboardModifiers keyState, QPoint point,
                              Qt::DropAction& effect) {
    TDropEffect e = deCopy;
    const bool accepted = Over(offered, keyState, point, e);
    effect = static_cast<Qt::DropAction>(EffectBit(e));
    return accepted;
}

void TOLEDropTarget::DragLeave() {
    if (FOwner->OnDragLeave) FOwner->OnDragLeave(FOwner);
}

bool TOLEDropTarget::Drop(const QMimeData* dataObj, Qt::DropActions offered, Qt::KeyboardModifiers keyState,
                          QPoint point, Qt::DropAction& effect) {
    TDropEffect e = deCopy;
    const bool overAccepted = Over(offered, keyState, point, e);
    effect = static_cast<Qt::DropAction>(EffectBit(e));
    // A refused drop returns before Files and FileNameMap are touched, so they still hold the
    // previous drop's lists.
    if (!overAccepted) return false;
    // Both lists are emptied first, so nothing from an earlier drop survives. When the file list
    // cannot be read, the drop is refused and OnDragDrop never runs.
    FOwner->Files.clear();
    FOwner->FileNameMap.clear();
    if (!ReadDropFiles(dataObj, FOwner->Files)) return false;
    // A map that does not pair up name for name cannot say which file gets
    // which name; the files then keep their own names.
    if (!ReadFileNameMap(dataObj, FOwner->FileNameMap) || FOwner->FileNameMap.size() != FOwner->Files.size())
        FOwner->FileNameMap.clear();
    bool accepted = true;
    if (FOwner->OnDragDrop) FOwner->OnDragDrop(FOwner, point.x(), point.y(), e, accepted);
    return accepted;
}

bool TOLEDropTarget::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    if (type != QEvent::DragEnter && type != QEvent::DragMove && type != QEvent::DragLeave &&
        type != QEvent::Drop)
        return QObject::eventFilter(watched, event);
    // While unregistered, the event passes on to the control's own handling.
    if (!FOwner->Registered()) return false;
    // A leave event carries no position or actions, so it is answered here, before the cast below,
    // which it could not take.
    if (type == QEvent::DragLeave) {
        event->accept();
        DragLeave();
        return true;
    }
    auto* drop = static_cast<QDropEvent*>(event); // enter and move events are drop events
    QPoint point = drop->position().toPoint();
    const QWidget* client = FOwner->ClientWidget();
    // Events that arrive at the scroll area itself rather than at its viewport are mapped through
    // global coordinates, so X and Y are in the client widget's frame.
    if (client && watched != client && watched->isWidgetType())
        point = client->mapFromGlobal(static_cast<QWidget*>(watched)->mapToGlobal(point));
    Qt::DropAction effect = Qt::IgnoreAction;
    bool accepted = false;
    if (type == QEvent::DragEnter)
        accepted = DragEnter(drop->mimeData(), drop->possibleActions(), drop->modifiers(), point, effect);
    else if (type == QEvent::DragMove)
        accepted = DragOver(drop->possibleActions(), drop->modifiers(), point, effect);
    else
        accepted = Drop(drop->mimeData(), drop->possibleActions(), drop->modifiers(), point, effect);
    if (accepted) {
        drop->setDropAction(effect);
        drop->accept();
    } else {
        drop->setDropAction(Qt::IgnoreAction);
        drop->ignore();
    }
    return true;
}

// --- component ---------------------------------------------------------------

TDropTarget::TDropTarget(QObject* owner) : QObject(owner), FOLEDropTarget(new TOLEDropTarget(this)) {}

TDropTarget::~TDropTarget() {
    SetEnabled(false);
}

QWidget* TDropTarget::ClientWidget() const {
    if (auto* area = qobject_cast<QAbstractScrollArea*>(FTarget.data())) return area->viewport();
    return FTarget;
}

void TDropTarget::SetTarget(QWidget* target) {
    if (target == FTarget) return;
    // Revoke works on FTarget, so it must run before FTarget is replaced; the old control then
    // gets its filter removed and its acceptDrops restored.
    if (FEnabled) Revoke();
    // Dropping the watch on the old target keeps its later destruction from clearing the new
    // target.
    disconnect(FTargetGone);
    FTarget = target;
    if (target) {
        // A target that goes away is simply forgotten; there is nothing
        // left to revoke.
        FTargetGone = connect(target, &QObject::destroyed, this, [this] {
            FRegistered = false;
            FTarget = nullptr;
        });
    }
    if (FEnabled) Register();
}

void TDropTarget::SetEnabled(bool enabled) {
    if (enabled == FEnabled) return;
    FEnabled = enabled;
    if (enabled)
        Register();
    else
        Revoke();
}

void TDropTarget::SetDefaultEffect(TDropEffect effect) {
    if (effect == FDefaultEffect || effect > deLink) return;
    FDefaultEffect = effect;
    FDropEffects.Include(effect);
}

void TDropTarget::SetDropEffects(TDropEffects effects) {
    if (effects.Empty() || effects == FDropEffects) return;
    FDropEffects = effects;
    // A set holding none of copy, move and link leaves the default unchanged.
    if (!effects.Contains(FDefaultEffect))
        for (TDropEffect e : {deCopy, deMove, deLink})
            if (effects.Contains(e)) {
                FDefaultEffect = e;
                break;
            }
}

void TDropTarget::Register() {
    if (FRegistered || !FTarget) return;
    // The control's own acceptDrops is saved before it is forced on, so that Revoke can put it
    // back.
    FTargetAcceptedDrops = FTarget->acceptDrops();
    FTarget->installEventFilter(FOLEDropTarget);
    FTarget->setAcceptDrops(true);
    FViewport = nullptr;
    if (QWidget* client = ClientWidget(); client && client != FTarget) {
        FViewport = client;
        FViewportAcceptedDrops = client->acceptDrops();
        client->installEventFilter(FOLEDropTarget);
        client->setAcceptDrops(true);
    }
    FRegistered = true;
}

void TDropTarget::Revoke() {
    // FTarget is null once its widget is gone; then only the viewport is restored, and only if it
    // still exists.
    if (!FRegistered) return;
    FRegistered = false;
    if (FTarget) {
        FTarget->removeEventFilter(FOLEDropTarget);
        FTarget->setAcceptDrops(FTargetAcceptedDrops);
    }
    if (FViewport) {
        FViewport->removeEventFilter(FOLEDropTarget);
        FViewport->setAcceptDrops(FViewportAcceptedDrops);
    }
    FViewport = nullptr;
}

} // namespace lumi::controls
