// The copy, move and exchange engine of the platform layer, shared by files,
// folders and the updater. Paths are UTF-8 POSIX texts; every function
// returns 0 or an errno value and changes nothing it was not asked to.
//
// The promises every function keeps:
// - A symbolic link is copied as a link (its text unchanged) and never
//   followed, so a copied tree never reaches outside itself.
// - Modes, owner (where permitted), access and modification times, and the
//   "user." extended attributes travel with a copy.
// - A new item is built beside its destination under a temporary name and
//   renamed into place once complete. The source is never changed by a copy,
//   and an existing destination is replaced only by that final rename (or
//   exchange), so a failure at any step leaves the old item whole.
// - File data moves with copy_file_range (which clones where the file system
//   can); a file system that refuses it (EXDEV, ENOSYS, EOPNOTSUPP, EINVAL),
//   or a copy that ends short, is finished with plain reads and writes.
// Every changing step passes through FaultCheck (platform/PlatFaults.h).
#pragma once

#include <string>

namespace qelt::plat {

// Whether two paths name the same entry (same device and inode, links not
// followed). False when either is missing.
bool IsSameEntry(const char* a, const char* b);

// Copies the file or symbolic link `from` to `to`. An existing `to` gives
// EEXIST unless `replace`; then it is swapped out by the final rename. A
// folder as `from` gives EISDIR; `from` and `to` naming one entry, EINVAL.
int CopyFileItem(const char* from, const char* to, bool replace);

// Copies the whole tree at `from` (a folder; a file or link is copied as by
// CopyFileItem) to `to`, walking it without recursion. The new tree is
// complete before it takes the destination's place: when `replace` and `to`
// exists, the two are exchanged and the old one removed afterwards. EEXIST
// when `to` exists without `replace`; EINVAL when `to` lies inside `from`.
// Its regular files are copied a few at a time on helper threads (as many as
// the process has cores beside its own, at most three), all finished before
// any folder gets its mode and times.
int CopyTree(const char* from, const char* to, bool replace);

// Removes a file, a link, or a folder with everything in it (links are
// removed, never followed). A missing path gives ENOENT.
int RemoveTree(const char* path);

// Moves `from` to `to`. Without `replace` an existing `to` is never replaced
// (renameat2 with RENAME_NOREPLACE: EEXIST); with it, a plain rename. Across
// file systems the item is copied (CopyTree), then the source removed.
int MovePath(const char* from, const char* to, bool replace);

// Swaps the two entries atomically (renameat2 with RENAME_EXCHANGE); both
// must exist on one file system.
int ExchangePaths(const char* a, const char* b);

// A program's own scratch folder ("marked folder"): a folder that holds a
// marker, a regular file of a chosen name whose content tells the folder's
// state, and that is locked (an flock on the folder itself) for as long as
// its maker uses it. The system drops the lock when the maker's process
// ends, however it ends, so another program tells a folder in use from one
// left behind by taking the lock without waiting. On a file system that
// keeps no such lock (NFS refuses it on a folder), folders are made
// unlocked and every marked folder is found left behind: the lock cannot
// tell there.

// What ClaimMarkedFolder found at a path.
enum class MarkedFolderClaim {
    NotMarked,  // nothing there, a link, or a folder without the marker
    InUse,      // a marked folder whose lock another holder has
    Claimed,    // a marked folder left behind: now locked in outLock
};

// The lock on a marked folder, held until Release or destruction.
class FolderLock {
public:
    FolderLock() = default;
    ~FolderLock() { Release(); }
    FolderLock(FolderLock&& other) noexcept : fFd(other.fFd) { other.fFd = -1; }
    FolderLock& operator=(FolderLock&& other) noexcept;
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

    bool IsHeld() const { return fFd >= 0; }
    void Release();

private:
    friend int MakeMarkedFolder(const char*, const char*, const std::string&, FolderLock&);
    friend MarkedFolderClaim ClaimMarkedFolder(const char*, const char*, FolderLock&, std::string&);
    int fFd = -1;
};

// Makes the folder `path` as a marked folder in the state `state`, locked in
// outLock (unlocked where the file system keeps no locks): it is made under
// a temporary name beside, locked, given its
// marker, then renamed into place without replacing anything (EEXIST when
// `path` exists). So every folder found under such a name that holds the
// marker was made here, locked from the moment it had its name, and a folder
// a user made under the same name never holds it.
int MakeMarkedFolder(const char* path, const char* markerName, const std::string& state, FolderLock& outLock);

// Replaces the state in the marker of the marked folder `path` in one
// rename: a reader finds the old state or the new one, whole.
int SetMarkedFolderState(const char* path, const char* markerName, const std::string& state);

// True when `path` is a folder (a link is not followed) that holds a regular
// file named `markerName`.
bool IsMarkedFolder(const char* path, const char* markerName);

// Takes a marked folder that nobody holds: when `path` is a marked folder
// whose lock can be taken without waiting, and it is still the folder at
// `path` once locked, the lock goes to outLock (none where the file system
// keeps no locks) and the marker's content (empty when it cannot be read) to
// outState. Any other failure of the lock: NotMarked, the folder untouched.
MarkedFolderClaim ClaimMarkedFolder(const char* path, const char* markerName, FolderLock& outLock,
                                    std::string& outState);

// Removes the marked folder `path`. It is first renamed to a temporary name
// beside, then emptied with its marker removed last, then removed, so that a
// stop at any step leaves it under its own name or a hidden one, marked as
// long as anything else is in it. Without `contentsToo` a folder that holds
// anything beside its marker is left as it is (ENOTEMPTY).
int RemoveMarkedFolder(const char* path, const char* markerName, bool contentsToo);

// A free name beside `path` (same folder) for a temporary item: the folder
// of `path`, "/.qlt-", random hexadecimal digits and ".tmp". Nothing is
// created.
std::string SiblingTempName(const char* path);

// True when `name` (a bare entry name) has the form SiblingTempName gives.
bool IsSiblingTempName(const std::string& name);

}  // namespace qelt::plat
