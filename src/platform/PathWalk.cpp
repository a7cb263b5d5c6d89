/*
 * Resolves a path one name at a time through open folder descriptors, starting at "/", so the
 * folder that is checked is the folder the last name is later opened in. WalkPath keeps a queue of
 * names. A ".." moves up through the open folder. A symbolic link is read and its target's names
 * are pushed onto the front of the queue. Any other name becomes the next folder or, when it is
 * the last, the leaf. Under PathTrust::Data every folder reached must pass TrustedFolder before
 * the walk goes on. OpenDataFile builds on the walk: it looks at the leaf, opens it relative to
 * the walked folder, checks the descriptor with IsTrustedDataFile and only then clears O_NONBLOCK;
 * ReadDataFile and ReadOpenFile read the result under a size limit.
 */
#include "platform/PathWalk.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <vector>

namespace vx4 {

namespace {

// Counted over the whole walk, not per name, so a loop of links ends with ELOOP at the 41st link
// followed.
constexpr int MaxLinks = 40;

// Empty names and "." are dropped but ".." is kept, e.g. "/a//./b/../c" gives a, b, .., c; the
// loop runs while pos <= size so the text after the last slash is still looked at.
std::deque<std::string> Names(const std::string& path)
{
    std::deque<std::string> names;
    std::size_t pos = 0;
    while (pos <= path.size()) {
        const std::size_t slash = path.find('/', pos);
        const std::size_t end = slash == std::string::npos ? path.size() : slash;
        if (end > pos && path.compare(pos, end - pos, ".") != 0) names.push_back(path.substr(pos, end - pos));
        if (slash == std::string::npos) break;
        pos = slash + 1;
    }
    return names;
}

std::string Join(const std::string& folder, const std::string& name)
{
    // Avoids a doubled slash at the root: "/" with "etc" gives "/etc", "/etc" with "x" gives
    // "/etc/x".
    return folder.empty() || folder.back() == '/' ? folder + name : folder + "/" + name;
}

std::string Parent(const std::string& folder)
{
    // "/a/b" gives "/a", while "/a" and "/" both give "/" (slash at index 0), matching ".." at the
    // root, which stays at the root.
    const auto slash = folder.rfind('/');
    return slash == std::string::npos || slash == 0 ? std::string("/") : folder.substr(0, slash);
}

// Whether gid is this user's own group with no other member (as a user private group is).
bool PrivateGroup(gid_t gid)
{
    const uid_t uid = ::geteuid();
    std::vector<char> buffer(16384);
    passwd pw{};
    passwd* pwp = nullptr;
    // The group must first be the user's primary group; a lookup that fails or does not fit the
    // fixed buffer answers false, so group write is then refused.
    if (::getpwuid_r(uid, &pw, buffer.data(), buffer.size(), &pwp) != 0 || pwp == nullptr || pw.pw_gid != gid)
        return false;
    const std::string user = pw.pw_name ? pw.pw_name : "";
    std::vector<char> gbuffer(65536);
    group gr{};
    group* grp = nullptr;
    if (::getgrgid_r(gid, &gr, gbuffer.data(), gbuffer.size(), &grp) != 0 || grp == nullptr) return false;
    // Every listed member must be this user, so both an empty member list and one naming only this
    // user pass.
    for (char** m = gr.gr_mem; m && *m; ++m)
        if (user != *m) return false;
    return true;
}

// Compared with the effective uid, the identity the process opens files with.
bool OwnedByUserOrRoot(const struct stat& st) { return st.st_uid == ::geteuid() || st.st_uid == 0; }

// A folder a data file may be taken from: see OnlyUserMayChange; one that everybody may
// write to counts when it is sticky, since then no one else may take away or replace the
// names this user or root put there (each of which is checked in turn).
bool TrustedFolder(const struct stat& st)
{
    if (!OwnedByUserOrRoot(st)) return false;
    // The sticky bit is tested before any write bit, so a sticky folder passes even when group or
    // others may write to it.
    if (st.st_mode & S_ISVTX) return true;
    return OnlyUserMayChange(st);
}

// A link the walk may follow: this user's own, or root's in a folder only root may change.
bool FollowableLink(const struct stat& link, const struct stat& folder)
{
    // folder is the stat of the folder holding the link; a root-owned link in a sticky folder
    // writable by all, such as /tmp, is refused because that folder has others' write set.
    if (link.st_uid == ::geteuid()) return true;
    return link.st_uid == 0 && folder.st_uid == 0 && !(folder.st_mode & (S_IWGRP | S_IWOTH));
}

// An O_PATH descriptor is only a base for openat and fstatat, never read; each call gives a fresh
// one at the process's "/".
int OpenRoot() { return ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC); }

} // namespace

WalkedPath::~WalkedPath()
{
    // -1 marks "no folder", so a moved-from or failed walk closes nothing.
    if (folder >= 0) ::close(folder);
}

WalkedPath::WalkedPath(WalkedPath&& other) noexcept
    : folder(other.folder), leaf(std::move(other.leaf)), shown(std::move(other.shown))
{
    // The source gives up its descriptor so only one object ever closes it.
    other.folder = -1;
}

WalkedPath& WalkedPath::operator=(WalkedPath&& other) noexcept
{
    // Without the self check the descriptor about to be kept would be closed first.
    if (this != &other) {
        if (folder >= 0) ::close(folder);
        folder = other.folder;
        other.folder = -1;
        leaf = std::move(other.leaf);
        shown = std::move(other.shown);
    }
    return *this;
}

bool OnlyUserMayChange(const struct stat& st)
{
    // Others' write fails at once; PrivateGroup, with its passwd and group lookups, is reached
    // only when group write is set.
    if (!OwnedByUserOrRoot(st) || (st.st_mode & S_IWOTH)) return false;
    return !(st.st_mode & S_IWGRP) || PrivateGroup(st.st_gid);
}

// The result is built in the local w and moved into *out only on success; on a failure *out stays
// empty and w's destructor closes whatever folder the walk had reached.
std::string WalkPath(const std::string& path, PathTrust trust, WalkedPath* out, int* err)
{
    int error = 0;
    // Records the error number both locally and in *err and hands back the message, so each
    // failure is a single return.
    auto fail = [&](int e, std::string reason) {
        error = e;
        if (err) *err = e;
        return reason;
    };
    if (err) *err = 0;
    *out = WalkedPath();
    if (path.empty()) return fail(ENOENT, std::strerror(ENOENT));
    std::string full = path;
    if (full[0] != '/') {
        // With a null buffer getcwd allocates the string itself, hence the free below.
        char* cwd = ::getcwd(nullptr, 0);
        if (cwd == nullptr) return fail(errno, std::string("the current folder: ") + std::strerror(errno));
        full = Join(cwd, path);
        std::free(cwd);
    }
    std::deque<std::string> names = Names(full);
    // A path of only slashes and dots, such as "/" or "/./", leaves no name to open and is refused
    // as a folder.
    if (names.empty()) return fail(EISDIR, std::strerror(EISDIR));

    WalkedPath w;
    w.folder = OpenRoot();
    w.shown = "/";
    if (w.folder < 0) return fail(errno, std::string("/: ") + std::strerror(errno));
    struct stat here{};
    if (::fstat(w.folder, &here) != 0) return fail(errno, std::string("/: ") + std::strerror(errno));
    // Under Data the root itself must pass the folder rule too.
    if (trust == PathTrust::Data && !TrustedFolder(here))
        return fail(EACCES, "the folder / can be changed by another user");
    int links = 0;
    while (!names.empty()) {
        // Copied before pop_front, which would otherwise leave the reference dangling.
        const std::string name = names.front();
        names.pop_front();
        const bool last = names.empty();
        // ".." is taken through the open descriptor, so it reaches the real parent of the folder
        // reached: "/a/l/.." with l pointing to "/x/y" ends at /x, not /a.
        if (name == "..") {
            const int up = ::openat(w.folder, "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
            if (up < 0) return fail(errno, w.shown + "/..: " + std::strerror(errno));
            ::close(w.folder);
            w.folder = up;
            w.shown = Parent(w.shown);
            if (::fstat(w.folder, &here) != 0) return fail(errno, w.shown + ": " + std::strerror(errno));
            if (trust == PathTrust::Data && !TrustedFolder(here))
                return fail(EACCES, "the folder " + w.shown + " can be changed by another user");
            // A path ending in ".." names a folder, so after that folder has been checked it is
            // refused as one.
            if (last) return fail(EISDIR, w.shown + ": " + std::strerror(EISDIR));
            continue;
        }
        const std::string shown = Join(w.shown, name);
        struct stat st{};
        // AT_SYMLINK_NOFOLLOW reports a link as a link, so it goes through FollowableLink instead
        // of being followed by the kernel.
        if (::fstatat(w.folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            // Only the last name may be missing: the walk then succeeds with a leaf that does not
            // exist yet, for a caller that creates it.
            if (last && errno == ENOENT) {
                w.leaf = name;
                break;
            }
            // A missing folder on the way is as missing as the file itself.
            return fail(errno, errno == ENOENT ? std::string(std::strerror(ENOENT)) : shown + ": " + std::strerror(errno));
        }
        // The link is counted, judged against the folder holding it, read, and its target's names
        // are put in front of the rest: "/a/l/b" with l pointing to "x/y" goes on as x, y, b from
        // /a.
        if (S_ISLNK(st.st_mode)) {
            if (++links > MaxLinks) return fail(ELOOP, shown + ": " + std::strerror(ELOOP));
            if (!FollowableLink(st, here))
                return fail(EACCES, "the symbolic link " + shown + " belongs to another user and is not followed");
            // 256 bytes beyond st_size, so a target that grew after the fstatat fills the buffer
            // and is refused below as possibly cut short; an empty target is refused as well.
            std::string target(std::size_t(st.st_size > 0 ? st.st_size : 0) + 256, '\0');
            const ssize_t n = ::readlinkat(w.folder, name.c_str(), target.data(), target.size());
            if (n <= 0 || std::size_t(n) >= target.size())
                return fail(n < 0 ? errno : EINVAL, shown + ": " + std::strerror(n < 0 ? errno : EINVAL));
            target.resize(std::size_t(n));
            std::deque<std::string> more = Names(target);
            names.insert(names.begin(), more.begin(), more.end());
            // n > 0 here, so target[0] exists; an absolute target restarts from a fresh root,
            // checked again under Data, while a relative one goes on from the link's folder.
            if (target[0] == '/') {
                ::close(w.folder);
                w.folder = OpenRoot();
                w.shown = "/";
                if (w.folder < 0 || ::fstat(w.folder, &here) != 0) return fail(errno, std::strerror(errno));
                if (trust == PathTrust::Data && !TrustedFolder(here))
                    return fail(EACCES, "the folder / can be changed by another user");
            }
            // Reached only when the link was the last name and its target, such as "/" or ".",
            // added no name, leaving a folder as the end.
            if (names.empty()) return fail(EISDIR, w.shown + ": " + std::strerror(EISDIR));
            continue;
        }
        // An existing last name that is not a link becomes the leaf whatever its type; callers
        // such as OpenDataFile check the type themselves.
        if (last) {
            w.leaf = name;
            break;
        }
        if (!S_ISDIR(st.st_mode)) return fail(ENOTDIR, shown + ": " + std::strerror(ENOTDIR));
        // With O_NOFOLLOW and O_DIRECTORY, a name replaced by a link after the fstatat makes the
        // open fail instead of being followed.
        const int next = ::openat(w.folder, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) return fail(errno, shown + ": " + std::strerror(errno));
        ::close(w.folder);
        w.folder = next;
        w.shown = shown;
        // The trust check uses fstat on the descriptor just opened, so it judges the folder
        // actually entered rather than the earlier fstatat result.
        if (::fstat(w.folder, &here) != 0) return fail(errno, shown + ": " + std::strerror(errno));
        if (trust == PathTrust::Data && !TrustedFolder(here))
            return fail(EACCES, "the folder " + shown + " can be changed by another user");
    }
    (void)error;
    *out = std::move(w);
    return {};
}

// why must not be null; the checks run in order (type, one name, who may change it) and the first
// failure's reason is written.
bool IsTrustedDataFile(int fd, std::string* why)
{
    struct stat st{};
    if (::fstat(fd, &st) != 0) {
        *why = std::strerror(errno);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        *why = NotRegularFileText;
        return false;
    }
    if (st.st_nlink != 1) {
        *why = "the file has more than one name (a hard link)";
        return false;
    }
    if (!OnlyUserMayChange(st)) {
        *why = "the file can be changed by another user";
        return false;
    }
    return true;
}

// why must not be null; an empty message from WalkPath is the only sign that the walk succeeded.
int OpenDataFile(const std::string& path, std::string* why, int* folder)
{
    if (folder) *folder = -1;
    WalkedPath w;
    *why = WalkPath(path, PathTrust::Data, &w);
    if (!why->empty()) return -1;
    struct stat st{};
    // A look before the open keeps a device's open (which may act on the device) from
    // happening at all; the check on the open descriptor closes the gap in between.
    if (::fstatat(w.folder, w.leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        *why = std::strerror(errno);
        return -1;
    }
    if (!S_ISREG(st.st_mode)) {
        *why = NotRegularFileText;
        return -1;
    }
    // O_NOFOLLOW makes a leaf swapped for a link fail with ELOOP (reported as not a regular file);
    // O_NONBLOCK keeps a FIFO swapped in meanwhile from blocking the open, O_NOCTTY keeps a
    // terminal from becoming the controlling one.
    const int fd = ::openat(w.folder, w.leaf.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        *why = errno == ELOOP ? NotRegularFileText : std::strerror(errno);
        return -1;
    }
    // The descriptor is closed on this path, so the caller receives either a checked descriptor or
    // -1.
    if (!IsTrustedDataFile(fd, why)) {
        ::close(fd);
        return -1;
    }
    // Clearing O_NONBLOCK only after the checks gives the caller blocking reads; when F_GETFL
    // fails the flags are left as they are.
    const int fl = ::fcntl(fd, F_GETFL);
    if (fl != -1) ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
    // Handing the folder over sets w.folder to -1 so w's destructor does not close it; otherwise w
    // closes it on return.
    if (folder) {
        *folder = w.folder;
        w.folder = -1;
    }
    return fd;
}

// On every failure bytes is left empty; reads go in 64 KiB chunks until read returns 0, and EINTR
// is retried.
bool ReadOpenFile(int fd, std::size_t limit, std::string* bytes, std::string* why)
{
    bytes->clear();
    const std::string tooLarge = "the file is larger than " + std::to_string(limit) + " bytes";
    struct stat st{};
    // When fstat fails, st stays zeroed, the reserve is zero and only the per-chunk check below
    // limits the size.
    if (::fstat(fd, &st) == 0 && std::size_t(st.st_size) > limit) {
        *why = tooLarge;
        return false;
    }
    bytes->reserve(std::size_t(st.st_size));
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            *why = std::strerror(errno);
            bytes->clear();
            return false;
        }
        if (n == 0) break;
        // A file that grows while it is read is held to the same limit.
        if (bytes->size() + std::size_t(n) > limit) {
            bytes->clear();
            *why = tooLarge;
            return false;
        }
        bytes->append(buffer, std::size_t(n));
    }
    return true;
}

bool ReadDataFile(const std::string& path, std::size_t limit, std::string* bytes, std::string* why)
{
    bytes->clear();
    // No folder is asked for, so the walk's folder is closed inside OpenDataFile; the file
    // descriptor is closed here whatever the read gives.
    const int fd = OpenDataFile(path, why);
    if (fd < 0) return false;
    const bool ok = ReadOpenFile(fd, limit, bytes, why);
    ::close(fd);
    return ok;
}

} // namespace vx4
