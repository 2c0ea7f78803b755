// The settings store's file: read whole under a shared lock into a tree of
// keys, and written back whole under an exclusive one, through a new file
// renamed over the old. A program's changes are kept as it made them, so
// that a save makes them again over whatever another program wrote since
// this one read, and nobody's keys are lost. A store that is damaged keeps
// its original bytes beside it before it is first written over; one that
// cannot be read, is no regular file or is too large reads as empty and is
// never written over. Another program's lock is waited for a short while
// only; a store read without it is never written. A new store gets 0666 less the umask, as any file a
// program makes.
#pragma once

#include "platform/FileSystem.h"
#include "platform/RegistryText.h"

#include <QString>
#include <QVector>

#include <optional>

namespace lumi::platform {

// One change as a caller made it.
struct TRegOp {
    enum TKind { SetValue, RemoveValue, CreateKey, RemoveKey } Kind;
    QString Key; // the key's whole path
    TRegValue Value;
};
void ApplyOp(TRegTree& tree, const TRegOp& op);

enum class TLoadResult { Loaded, Missing, Unreadable, NotAFile, TooLarge, ForeignLink };

// The store as one registry object sees it: the tree as read, with that
// object's own changes made in it, and those changes until they are written.
class TRegStore {
public:
    explicit TRegStore(QString path);

    // The tree, read from the file the first time it is asked for.
    const TRegTree& Tree();
    // Makes the change in the tree and keeps it for the next commit.
    void Do(const TRegOp& op);
    // While set, changes are taken as what was read: made in the tree but
    // not kept, and removals not made at all.
    void SetAsRead(bool asRead);
    // Writes the kept changes; false when they could not be, after telling
    // the save-failure report why.
    bool Commit();
    // Whether another program held the store longer than a reading waits:
    // the tree was read without the lock, and nothing is ever written (no
    // commit succeeds, and none is reported).
    bool InUse();

private:
    void EnsureLoaded();
    // The reason the changes could not be written, else "".
    QString Write();

    QString FPath;
    TRegTree FTree;
    bool FLoaded = false;
    // The file the tree was read from, when it was read whole and clean or
    // was missing, so that a save can tell nothing else wrote meanwhile.
    std::optional<TFileStatus> FSource;
    bool FClean = false;
    TLoadResult FResult = TLoadResult::Missing;
    bool FInUse = false;
    bool FAsRead = false;
    QVector<TRegOp> FPending;
};

} // namespace lumi::platform
