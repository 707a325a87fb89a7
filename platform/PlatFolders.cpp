/*
 * Provides Linux folder services: listing folder entries with optional link resolution and
 * per-entry times, finding the standard user and system folders from environment variables, the
 * user-dirs.dirs file and the password database, forced removal of whole trees, identity checks by
 * device and inode, and folder snapshots. FolderLister keeps one open directory stream and the
 * name of the entry that Next last returned, and GetTimes reads that name, so GetTimes answers
 * only after a successful Next. DeleteTreeForced widens and unlocks the parent for the duration,
 * hands a folder to EmptyFolderTree, and then puts the parent's mode and flags back. Several steps
 * reach an inode through /proc/self/fd, so they need /proc mounted.
 */
#include "platform/PlatFolders.h"

#include "platform/PlatBundle.h"
#include "platform/PlatFaults.h"
#include "platform/PlatFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <pwd.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <vector>

namespace qelt::plat {

namespace {

bool IsDotOrDotDot(const char* name)
{
    // Reads name[1] only when name[0] is '.' and name[2] only when name[1] is '.', so a
    // one-character name is never read past its terminator.
    return name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0));
}

// The last element of a path ("/a/b/" gives "b").
std::string LastElement(const std::string& path)
{
    // Drops trailing slashes but keeps a lone "/": "/a/b/" ends at 4, rfind('/', 3) finds 2, and
    // the result is substr(3, 1) = "b"; "/" gives an empty string.
    size_t end = path.size();
    while (end > 1 && path[end - 1] == '/')
        --end;
    size_t start = path.rfind('/', end - 1);
    start = (start == std::string::npos) ? 0 : start + 1;
    return path.substr(start, end - start);
}

// The path without its final '/' (the root stays "/").
std::string WithoutFinalSlash(const char* path)
{
    // "/a/b//" becomes "/a/b", and "/" stays "/" because the loop keeps at least one character.
    std::string text(path);
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    return text;
}

// present is false when the file system did not report the stamp, as for a birth time.
EntryTime TimeOf(const struct statx_timestamp& stamp, bool present)
{
    EntryTime t;
    t.seconds = stamp.tv_sec;
    t.nanoseconds = static_cast<int32_t>(stamp.tv_nsec);
    t.present = present;
    return t;
}

// Immutable flag of an open descriptor. A file system without flags counts
// as unlocked.
bool ReadLocked(int fd, int& ioFlags)
{
    // ioFlags is zeroed first, so it holds the full flag word only on success; callers keep it to
    // write the flags back.
    ioFlags = 0;
    if (ioctl(fd, FS_IOC_GETFLAGS, &ioFlags) != 0)
        return false;
    return (ioFlags & FS_IMMUTABLE_FL) != 0;
}

// chmod through a descriptor, which may be an O_PATH one: the change lands
// on the inode the descriptor was opened on, never on what a link points to.
int ChmodDescriptor(int fd, mode_t mode)
{
    // chmod on the /proc link acts on the inode the descriptor refers to, which lets an O_PATH
    // descriptor, unusable for fchmod, still change a mode.
    std::string proc = "/proc/self/fd/" + std::to_string(fd);
    return chmod(proc.c_str(), mode) == 0 ? 0 : errno;
}

// Makes the entry `name` of folder dirFd removable and listable: clears its
// immutable flag and, for a folder the caller owns (or for root), adds the
// owner's missing permission bits. Links are never touched.
int UnlockEntry(int dirFd, const char* name)
{
    // O_PATH with O_NOFOLLOW opens a link itself rather than its target, so the S_ISLNK test below
    // can pass it over.
    int pathFd = openat(dirFd, name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (pathFd < 0)
        return errno;
    struct stat st;
    int err = fstat(pathFd, &st) == 0 ? 0 : errno;
    if (err == 0 && !S_ISLNK(st.st_mode)) {
        // Only folders and regular files are reopened through /proc into a real descriptor,
        // because ioctl refuses an O_PATH one; a failed reopen leaves err at 0 and the flags as
        // they were.
        if (S_ISDIR(st.st_mode) || S_ISREG(st.st_mode)) {
            std::string proc = "/proc/self/fd/" + std::to_string(pathFd);
            int fd = open(proc.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
            if (fd >= 0) {
                int flags = 0;
                if (ReadLocked(fd, flags)) {
                    flags &= ~FS_IMMUTABLE_FL;
                    if (ioctl(fd, FS_IOC_SETFLAGS, &flags) != 0)
                        err = errno;
                }
                close(fd);
            }
        }
        uid_t euid = geteuid();
        // Only owner bits are added, and only when some are missing and the caller is root or the
        // owner; a flag failure above skips this step.
        if (err == 0 && S_ISDIR(st.st_mode) && (st.st_mode & 0700) != 0700 && (euid == 0 || st.st_uid == euid))
            err = ChmodDescriptor(pathFd, (st.st_mode & 07777) | 0700);
    }
    close(pathFd);
    return err;
}

// Removes the entry `name` of folder dirFd (not a folder); on failure makes
// it removable and tries once more.
int RemoveNonFolder(int dirFd, const char* name)
{
    // A nonzero FaultCheck result is returned before anything is removed.
    if (int fault = FaultCheck("unlink"))
        return fault;
    if (unlinkat(dirFd, name, 0) == 0)
        return 0;
    int err = errno;
    // An entry already gone counts as removed.
    if (err == ENOENT)
        return 0;
    // When the retry also fails, the error of the first attempt is returned, not that of the
    // retry.
    if (UnlockEntry(dirFd, name) == 0 && unlinkat(dirFd, name, 0) == 0)
        return 0;
    return err;
}

// Removes everything inside the open folder rootFd, then nothing else. One
// descriptor is open at a time: going down closes the folder left, going up
// reopens the parent through ".." and checks it is the folder left.
int EmptyFolderTree(int rootFd)
{
    // One entered folder: its name in its parent, and the device and inode used to check that ".."
    // still leads back to it.
    struct Level {
        std::string name;  // name in the parent
        dev_t device;
        ino_t inode;
    };
    std::vector<Level> stack;  // the folders below the root currently entered
    int current = rootFd;
    // False while current is rootFd, which belongs to the caller and is never closed here.
    bool ownsCurrent = false;
    int err = 0;

    for (;;) {
        // Remove what this folder holds; stop at the first subfolder.
        int dupFd = dup(current);
        // The directory stream works on a duplicate so that closedir does not close current.
        DIR* dir = dupFd >= 0 ? fdopendir(dupFd) : nullptr;
        if (dir == nullptr) {
            err = errno ? errno : EIO;
            if (dupFd >= 0)
                close(dupFd);
            break;
        }
        rewinddir(dir);  // the duplicate shares the position left by the last pass
        std::string descendInto;
        for (;;) {
            errno = 0;
            struct dirent* entry = readdir(dir);
            if (entry == nullptr) {
                if (errno != 0)
                    err = errno;
                break;
            }
            if (IsDotOrDotDot(entry->d_name))
                continue;
            // A link reported as DT_UNKNOWN is typed from lstat-like status, so it becomes DT_REG
            // and is unlinked, never followed.
            unsigned char type = entry->d_type;
            if (type == DT_UNKNOWN) {
                struct stat st;
                if (fstatat(current, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
                    if (errno == ENOENT)
                        continue;
                    err = errno;
                    break;
                }
                type = S_ISDIR(st.st_mode) ? DT_DIR : DT_REG;
            }
            // Stops at the first subfolder: the loop goes down into it and rereads this folder
            // from the start after coming back.
            if (type == DT_DIR) {
                descendInto = entry->d_name;
                break;
            }
            err = RemoveNonFolder(current, entry->d_name);
            if (err != 0)
                break;
        }
        closedir(dir);
        if (err != 0)
            break;

        // Clears the immutable flag and adds missing owner bits so the subfolder can be listed and
        // emptied.
        if (!descendInto.empty()) {
            err = UnlockEntry(current, descendInto.c_str());
            if (err != 0)
                break;
            // O_NOFOLLOW makes the open fail if the subfolder was swapped for a link after
            // readdir.
            int child = openat(current, descendInto.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (child < 0) {
                err = errno;
                break;
            }
            struct stat st;
            fstat(child, &st);
            // The recorded identity is what the ".." check compares against when the walk climbs
            // back from a deeper level.
            stack.push_back({descendInto, st.st_dev, st.st_ino});
            if (ownsCurrent)
                close(current);
            current = child;
            ownsCurrent = true;
            continue;
        }

        // This folder is empty now: go up and remove it.
        if (stack.empty())
            break;
        // The emptied folder is removed by name from its parent, so its name is taken before the
        // descriptor is dropped.
        Level left = stack.back();
        stack.pop_back();
        int parent;
        // With the stack now empty, the parent is the root, already open, so it is used as it is
        // instead of being reopened through "..".
        if (stack.empty()) {
            parent = rootFd;
        } else {
            // Reopening through ".." keeps a single descriptor below the root; the device and
            // inode check catches a folder moved elsewhere.
            parent = openat(current, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            struct stat st;
            if (parent < 0 || fstat(parent, &st) != 0 || st.st_dev != stack.back().device ||
                st.st_ino != stack.back().inode) {
                // The tree was moved under the walk: stop rather than remove elsewhere.
                err = parent < 0 ? errno : ESTALE;
                if (parent >= 0)
                    close(parent);
                break;
            }
        }
        close(current);
        current = parent;
        // The new current is owned unless it is the root descriptor.
        ownsCurrent = !stack.empty();
        if ((err = FaultCheck("rmdir")) != 0)
            break;
        // ENOENT is tolerated, as when another process removed the folder first.
        if (unlinkat(current, left.name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) {
            err = errno;
            break;
        }
    }
    // On an early stop, a descriptor opened below the root is closed here; rootFd stays open for
    // the caller.
    if (ownsCurrent)
        close(current);
    return err;
}

std::string HomeFolder()
{
    // An empty HOME counts as unset.
    const char* home = getenv("HOME");
    if (home != nullptr && home[0] != 0)
        return home;
    struct passwd pw;
    struct passwd* found = nullptr;
    // When the passwd entry does not fit in this buffer, getpwuid_r fails and the result falls
    // back to "/".
    std::vector<char> buffer(16384);
    if (getpwuid_r(getuid(), &pw, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
        found->pw_dir != nullptr)
        return found->pw_dir;
    return "/";
}

// $NAME when set to an absolute path, else the home folder and `fallback`.
std::string XdgFolder(const char* name, const char* fallback)
{
    // A relative value is ignored: with XDG_CACHE_HOME unset and home "/home/u", the call for
    // ".cache" gives "/home/u/.cache".
    const char* value = getenv(name);
    if (value != nullptr && value[0] == '/')
        return value;
    return HomeFolder() + "/" + fallback;
}

// A folder of the user-dirs.dirs file of the XDG configuration folder
// (key "XDG_DOCUMENTS_DIR" and the like), else the home folder and `fallback`.
// The whole text of a file, links followed; empty when it cannot be read.
std::string XdgUserFolder(const char* key, const char* fallback)
{
    // A missing or unreadable file gives empty text, and the fallback below is used.
    const std::string text = ReadWholeFile((XdgFolder("XDG_CONFIG_HOME", ".config") + "/user-dirs.dirs").c_str());
    // The home folder expands a leading $HOME in the file's value.
    std::string folder = UserFolderFromDirsText(text, key, HomeFolder());
    return folder.empty() ? HomeFolder() + "/" + fallback : folder;
}

int MakeFolderWithParents(const std::string& path)
{
    struct stat st;
    // An existing entry succeeds only when it is a folder (links followed); a file in the way
    // gives ENOTDIR.
    if (stat(path.c_str(), &st) == 0)
        return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
    std::string parent = ParentPath(WithoutFinalSlash(path.c_str()));
    // Recursion stops at the root and at ".", which always exist.
    if (parent != path && parent != "/" && parent != ".") {
        int err = MakeFolderWithParents(parent);  // depth bounded by the standard folders' own depth
        if (err != 0)
            return err;
    }
    // EEXIST is accepted, as when another process created the folder between the stat and this
    // call.
    if (mkdir(path.c_str(), 0755) != 0 && errno != EEXIST)
        return errno;
    return 0;
}

}  // namespace

// Finds the first line that starts exactly with key=" and returns its value: with home "/home/u",
// XDG_DOCUMENTS_DIR="$HOME/Docs" gives "/home/u/Docs". A matching line without a closing quote, or
// with a relative value, ends the search with an empty string, and no later line is tried.
std::string UserFolderFromDirsText(const std::string& text, const char* key, const std::string& home)
{
    std::string prefix = std::string(key) + "=\"";
    for (size_t start = 0; start < text.size();) {
        size_t lineEnd = text.find('\n', start);
        if (lineEnd == std::string::npos)
            lineEnd = text.size();
        const std::string line = text.substr(start, lineEnd - start);
        start = lineEnd + 1;
        // Leading spaces or a commented-out line make a line not match.
        if (line.compare(0, prefix.size(), prefix) != 0)
            continue;
        size_t end = line.find('"', prefix.size());
        if (end == std::string::npos)
            break;
        std::string value = line.substr(prefix.size(), end - prefix.size());
        // substr(5) keeps the '/', so home + "/Docs" is formed without doubling slashes.
        if (value.compare(0, 6, "$HOME/") == 0)
            return home + value.substr(5);
        if (value == "$HOME")
            return home;
        if (!value.empty() && value[0] == '/')
            return value;
        break;
    }
    return std::string();
}

std::string PathOfDescriptor(int fd)
{
    std::string proc = "/proc/self/fd/" + std::to_string(fd);
    // readlink does not add a terminator, and a result as long as the buffer may be cut short, so
    // the buffer is doubled (4096, 8192, ...) until the link fits.
    std::vector<char> buffer(4096);
    for (;;) {
        ssize_t n = readlink(proc.c_str(), buffer.data(), buffer.size());
        if (n < 0)
            return std::string();
        if (static_cast<size_t>(n) < buffer.size())
            return std::string(buffer.data(), static_cast<size_t>(n));
        buffer.resize(buffer.size() * 2);
    }
}

// On any failure fDir stays null and every Next returns false.
FolderLister::FolderLister(const char* folderPath, unsigned options) : fOptions(options)
{
    if (folderPath == nullptr || folderPath[0] == 0)
        return;
    int fd = open(folderPath, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    struct stat st;
    std::string base = PathOfDescriptor(fd);
    // fdopendir takes ownership of fd, so after success only closedir closes it; the base path is
    // the real path of the folder from /proc.
    DIR* dir = (fstat(fd, &st) == 0 && !base.empty()) ? fdopendir(fd) : nullptr;
    if (dir == nullptr) {
        close(fd);
        return;
    }
    fDir = dir;
    fDevice = st.st_dev;
    fInode = st.st_ino;
    fBasePath = std::move(base);
    // The trailing slash lets Next build a child path as fBasePath + name.
    if (fBasePath.empty() || fBasePath.back() != '/')
        fBasePath += '/';
}

// Closing the stream also closes the descriptor it was made from.
FolderLister::~FolderLister()
{
    if (fDir != nullptr)
        closedir(static_cast<DIR*>(fDir));
}

bool FolderLister::Next(FolderEntry& outEntry)
{
    // Cleared first so that GetTimes fails with EINVAL after a Next that returned false.
    fCurrentName.clear();
    fCurrentResolved.clear();
    if (fDir == nullptr)
        return false;
    DIR* dir = static_cast<DIR*>(fDir);
    int dirFd = dirfd(dir);
    const bool invisible = (fOptions & kListInvisible) != 0;
    const bool resolve = (fOptions & kListResolveLinks) != 0;
    for (;;) {
        struct dirent* entry = readdir(dir);
        if (entry == nullptr)
            return false;
        const char* name = entry->d_name;
        if (IsDotOrDotDot(name))
            continue;
        unsigned char type = entry->d_type;
        // Devices, pipes and sockets are never listed.
        if (type != DT_UNKNOWN && type != DT_DIR && type != DT_REG && type != DT_LNK)
            continue;
        // Without kListInvisible a name starting with '.' is hidden, and for a resolved link the
        // target's name is checked too.
        if (!invisible && name[0] == '.')
            continue;
        struct stat st;
        bool haveStatus = false;
        // Some file systems give no type in readdir; fstatat without following supplies it, and an
        // entry that vanished meanwhile is skipped.
        if (type == DT_UNKNOWN) {
            if (fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
                continue;
            haveStatus = true;
            type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : S_ISLNK(st.st_mode) ? DT_LNK : 0;
            if (type == 0)
                continue;
        }
        std::string path;
        // With kListResolveLinks a link is reported as its target: the path is the target's real
        // path and the device, inode and type are the target's; without it a link is listed under
        // its own name with type DT_LNK, which counts as a file below.
        if (type == DT_LNK && resolve) {
            // The target's real path and status; a dangling link is passed over.
            int fd = openat(dirFd, name, O_PATH | O_CLOEXEC);
            if (fd < 0)
                continue;
            path = PathOfDescriptor(fd);
            bool ok = !path.empty() && fstat(fd, &st) == 0;
            close(fd);
            if (!ok)
                continue;
            haveStatus = true;
            if (!invisible && LastElement(path)[0] == '.')
                continue;
            type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : 0;
            if (type == 0)
                continue;
            fCurrentResolved = path;
        } else {
            // Built from the folder's real path, not the path given to the constructor.
            path = fBasePath + name;
        }
        const bool isFolder = type == DT_DIR;
        // kListFolders and kListFiles choose the kinds returned; with neither set, Next returns
        // false at the end of the folder.
        if (isFolder ? (fOptions & kListFolders) == 0 : (fOptions & kListFiles) == 0)
            continue;
        fCurrentName = name;
        outEntry.path = std::move(path);
        outEntry.name = name;
        outEntry.isFolder = isFolder;
        // Without status the folder's own device is used with the inode from readdir.
        if (haveStatus) {
            outEntry.device = st.st_dev;
            outEntry.inode = st.st_ino;
        } else {
            outEntry.device = fDevice;
            outEntry.inode = entry->d_ino;
        }
        return true;
    }
}

// Times of the entry that Next last returned; each out pointer may be null to skip that time.
int FolderLister::GetTimes(EntryTime* outModified, EntryTime* outCreated, EntryTime* outAccessed) const
{
    if (fCurrentName.empty() || fDir == nullptr)
        return EINVAL;
    struct statx sx;
    int rc;
    // A resolved link is asked about by its target's path, so the times are the target's and not
    // the link's.
    if (!fCurrentResolved.empty())
        rc = statx(AT_FDCWD, fCurrentResolved.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, &sx);
    else
        rc = statx(dirfd(static_cast<DIR*>(fDir)), fCurrentName.c_str(), AT_SYMLINK_NOFOLLOW,
                   STATX_BASIC_STATS | STATX_BTIME, &sx);
    if (rc != 0)
        return errno;
    if (outModified != nullptr)
        *outModified = TimeOf(sx.stx_mtime, true);
    // Birth time is marked absent when the file system does not report it.
    if (outCreated != nullptr)
        *outCreated = TimeOf(sx.stx_btime, (sx.stx_mask & STATX_BTIME) != 0);
    if (outAccessed != nullptr)
        *outAccessed = TimeOf(sx.stx_atime, true);
    return 0;
}

// follow selects stat or lstat; the output is reset first, so a failure leaves the default status.
int GetFolderStatus(const char* path, bool follow, FolderStatus& outStatus)
{
    outStatus = FolderStatus();
    struct stat st;
    // A final '/' would make lstat follow a link: the entry itself is asked for.
    if ((follow ? stat(path, &st) : lstat(WithoutFinalSlash(path).c_str(), &st)) != 0)
        return errno;
    outStatus.exists = true;
    outStatus.isFolder = S_ISDIR(st.st_mode);
    outStatus.isLink = S_ISLNK(st.st_mode);
    // Keeps the permission bits together with the setuid, setgid and sticky bits.
    outStatus.mode = st.st_mode & 07777;
    outStatus.owner = st.st_uid;
    outStatus.group = st.st_gid;
    outStatus.device = st.st_dev;
    outStatus.inode = st.st_ino;
    return 0;
}

// The mode is reduced by the process umask, as mkdir always does.
int MakeFolder(const char* path, unsigned mode)
{
    if (int fault = FaultCheck("mkdir"))
        return fault;
    return mkdir(path, static_cast<mode_t>(mode)) == 0 ? 0 : errno;
}

// A link is unlinked even when it points to a folder; anything else goes to rmdir, which removes
// only an empty folder.
int RemoveFolderOrLink(const char* path)
{
    std::string text = WithoutFinalSlash(path);
    struct stat st;
    if (lstat(text.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
        return unlink(text.c_str()) == 0 ? 0 : errno;
    return rmdir(text.c_str()) == 0 ? 0 : errno;
}

// chmod follows links, so a link's target is changed.
int SetFolderMode(const char* path, unsigned mode)
{
    return chmod(path, static_cast<mode_t>(mode & 07777)) == 0 ? 0 : errno;
}

// Removes a file, link or whole folder tree, clearing immutable flags and adding owner permissions
// where it must. The return value is the removal's error; outRestoreError reports a failure to put
// the parent's mode or flags back.
int DeleteTreeForced(const char* path, int& outRestoreError)
{
    outRestoreError = 0;
    std::string target = WithoutFinalSlash(path);
    // Refuses an empty path and the root itself.
    if (target.empty() || target == "/")
        return EINVAL;
    std::string parentPath = ParentPath(target);
    std::string name = LastElement(target);

    // The parent: made writable and unlocked for the duration when needed.
    int parentFd = open(parentPath.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (parentFd < 0)
        return errno;
    struct stat parentStatus;
    if (fstat(parentFd, &parentStatus) != 0) {
        int err = errno;
        close(parentFd);
        return err;
    }
    int err = 0;
    // Owner bits are added to the parent only for a non-root owner, and widened records whether
    // the mode must be put back.
    bool widened = false;
    uid_t euid = geteuid();
    if ((parentStatus.st_mode & 0700) != 0700 && euid != 0 && parentStatus.st_uid == euid) {
        err = ChmodDescriptor(parentFd, (parentStatus.st_mode & 07777) | 0700);
        widened = err == 0;
    }
    // lockFd stays open until the end because the restored flags are written through it.
    int lockFd = -1;
    int parentFlags = 0;
    bool unlocked = false;
    if (err == 0) {
        std::string proc = "/proc/self/fd/" + std::to_string(parentFd);
        // The O_PATH parent is reopened through /proc so that ioctl accepts the descriptor.
        lockFd = open(proc.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (lockFd >= 0 && ReadLocked(lockFd, parentFlags)) {
            int flags = parentFlags & ~FS_IMMUTABLE_FL;
            if (ioctl(lockFd, FS_IOC_SETFLAGS, &flags) == 0)
                unlocked = true;
            else
                err = errno;
        }
    }

    if (err == 0) {
        struct stat st;
        // Not following links means a link named by path is unlinked and its target left alone.
        if (fstatat(parentFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            err = errno;
        } else if (!S_ISDIR(st.st_mode)) {
            err = RemoveNonFolder(parentFd, name.c_str());
        } else if ((err = UnlockEntry(parentFd, name.c_str())) == 0) {
            // O_NOFOLLOW refuses a folder swapped for a link after the status check.
            int rootFd = openat(parentFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (rootFd < 0) {
                err = errno;
            } else {
                // The root descriptor is closed before the rmdir below, which removes the emptied
                // folder by name from its parent.
                err = EmptyFolderTree(rootFd);
                close(rootFd);
                if (err == 0)
                    err = FaultCheck("rmdir");
                if (err == 0 && unlinkat(parentFd, name.c_str(), AT_REMOVEDIR) != 0)
                    err = errno;
            }
        }
    }

    // Put the parent back as it was, whatever happened above: mode first,
    // since a locked folder refuses a change of mode.
    if (widened && ChmodDescriptor(parentFd, parentStatus.st_mode & 07777) != 0)
        outRestoreError = errno ? errno : EPERM;
    // A restore failure is recorded only when none came before, so outRestoreError keeps the first
    // one.
    if (unlocked && ioctl(lockFd, FS_IOC_SETFLAGS, &parentFlags) != 0 && outRestoreError == 0)
        outRestoreError = errno;
    if (lockFd >= 0)
        close(lockFd);
    close(parentFd);
    return err;
}

// Compares by device and inode, so links and other spellings of outer still match. Inner need not
// exist: its nearest existing ancestor stands in for it.
bool IsSameOrInside(const char* inner, const char* outer)
{
    struct stat outerStatus;
    if (stat(outer, &outerStatus) != 0)
        return false;
    std::string existing = WithoutFinalSlash(inner);
    struct stat st;
    // Climbs until a path exists; reaching a path that is its own parent without success gives
    // false.
    while (stat(existing.c_str(), &st) != 0) {
        std::string parent = ParentPath(existing);
        if (parent == existing)
            return false;
        existing = parent;
    }
    // realpath resolves links and "..", so the climb below follows the real chain of parents.
    char* real = realpath(existing.c_str(), nullptr);
    if (real == nullptr)
        return false;
    std::string path(real);
    free(real);
    // Each ancestor of the real path up to "/" is compared with outer's identity.
    for (;;) {
        if (stat(path.c_str(), &st) == 0 && st.st_dev == outerStatus.st_dev && st.st_ino == outerStatus.st_ino)
            return true;
        if (path == "/")
            return false;
        path = ParentPath(path);
    }
}

std::string FindFileIgnoringCase(const std::string& folder, const std::string& name)
{
    // Only a plain name is searched: one with a slash, ".", ".." or an empty name gives an empty
    // result.
    if (folder.empty() || name.empty() || name.find('/') != std::string::npos || IsDotOrDotDot(name.c_str()))
        return std::string();
    std::string parent = folder;
    if (parent.back() != '/')
        parent += '/';
    struct stat st;
    // An exact match wins without reading the folder.
    if (stat((parent + name).c_str(), &st) == 0 && S_ISREG(st.st_mode))
        return parent + name;
    DIR* dir = opendir(parent.c_str());
    if (dir == nullptr)
        return std::string();
    std::string found;
    // With several case-insensitive matches, the first in readdir order is returned, and that
    // order is set by the file system.
    while (struct dirent* entry = readdir(dir)) {
        if (strcasecmp(entry->d_name, name.c_str()) == 0 && stat((parent + entry->d_name).c_str(), &st) == 0 &&
            S_ISREG(st.st_mode)) {
            found = parent + entry->d_name;
            break;
        }
    }
    closedir(dir);
    return found;
}

// A folder (links followed) counts as a package when its name ends in ".app" or it holds
// Contents/Info.plist as a regular file.
bool IsPackageFolder(const char* path)
{
    std::string text = WithoutFinalSlash(path);
    struct stat st;
    if (stat(text.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return false;
    // size > 4 keeps a bare ".app" from counting.
    if (text.size() > 4 && text.compare(text.size() - 4, 4, ".app") == 0)
        return true;
    return stat((text + "/Contents/Info.plist").c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

int GetSystemFolderPath(int kind, bool create, std::string& outPath)
{
    outPath.clear();
    // Executable, temporary and home folders are never created, even with create set.
    bool creatable = true;
    switch (kind) {
        case 0:
            outPath = GetExecutableFolder();
            creatable = false;
            break;
        case 1:
            outPath = XdgUserFolder("XDG_DOCUMENTS_DIR", "Documents");
            break;
        case 2: {
            const char* tmp = getenv("TMPDIR");
            outPath = (tmp != nullptr && tmp[0] == '/') ? tmp : "/tmp";
            creatable = false;
            break;
        }
        case 4:
        case 6:
            outPath = "/usr/local/share";
            break;
        case 5:
        case 7:
            outPath = XdgFolder("XDG_DATA_HOME", ".local/share");
            break;
        case 8:
            outPath = XdgUserFolder("XDG_DESKTOP_DIR", "Desktop");
            break;
        case 9:
            outPath = "/opt";
            break;
        case 10:
            outPath = "/var/cache";
            break;
        case 11:
            outPath = XdgFolder("XDG_CACHE_HOME", ".cache");
            break;
        case 12:
            outPath = XdgFolder("XDG_CONFIG_HOME", ".config");
            break;
        case 13:
            outPath = HomeFolder();
            creatable = false;
            break;
        // Any kind not listed, such as 3, gives ENOENT with an empty path.
        default:
            return ENOENT;
    }
    if (outPath.empty())
        return ENOENT;
    // A creation error is returned while outPath still holds the path.
    int err = (create && creatable) ? MakeFolderWithParents(outPath) : 0;
    // A successful path always ends with '/': "/home/u/.cache" becomes "/home/u/.cache/".
    if (outPath.back() != '/')
        outPath += '/';
    return err;
}

// Records each entry's modification time and folder flag by name; links are not followed.
void TakeFolderSnapshot(const std::string& folderKey, FolderSnapshot& outSnapshot)
{
    // Cleared first, so a folder that cannot be opened gives an empty snapshot.
    outSnapshot.clear();
    int fd = open(folderKey.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    // fdopendir takes ownership of fd; fstatat below still uses fd for lookups, and closedir
    // closes it.
    DIR* dir = fdopendir(fd);
    if (dir == nullptr) {
        close(fd);
        return;
    }
    while (struct dirent* entry = readdir(dir)) {
        // Entries named .DS_Store are left out of the snapshot.
        if (IsDotOrDotDot(entry->d_name) || strcmp(entry->d_name, ".DS_Store") == 0)
            continue;
        struct stat st;
        if (fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        // An entry that vanished before fstatat is skipped above, so each name here has valid
        // status.
        SnapshotEntry& info = outSnapshot[entry->d_name];
        info.seconds = st.st_mtim.tv_sec;
        info.nanoseconds = st.st_mtim.tv_nsec;
        info.isFolder = S_ISDIR(st.st_mode);
    }
    closedir(dir);
}

}  // namespace qelt::plat
