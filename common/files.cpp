#include "common/files.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <random>
#include <system_error>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tessaly {

namespace {

using FileInfo = struct stat;

// A descriptor closed when it goes out of scope.
class Descriptor
{
public:
    Descriptor() = default;
    explicit Descriptor(int fd) : m_fd(fd) {}
    Descriptor(Descriptor&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    Descriptor& operator=(Descriptor&& other) noexcept
    {
        std::swap(m_fd, other.m_fd);
        return *this;
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }

    int get() const { return m_fd; }
    bool valid() const { return m_fd >= 0; }
    // Closes now, so that the caller learns what close says (a write can fail there).
    int close()
    {
        const int result = ::close(std::exchange(m_fd, -1));
        return result == 0 ? 0 : errno;
    }

private:
    int m_fd = -1;
};

bool sameFile(const FileInfo& a, const FileInfo& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

std::string kindText(mode_t mode)
{
    if (S_ISDIR(mode))
        return "it is a folder, not a file";
    if (S_ISFIFO(mode))
        return "it is a FIFO, not a regular file";
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return "it is a device, not a regular file";
    if (S_ISSOCK(mode))
        return "it is a socket, not a regular file";
    return "it is not a regular file";
}

// The folder and the name of a path: "a/b" -> "a", "b"; "b" -> ".", "b"; "/b" -> "/", "b".
std::pair<std::string, std::string> splitPath(const std::string& path)
{
    const auto slash = path.rfind('/');
    if (slash == std::string::npos)
        return {".", path};
    return {slash == 0 ? std::string("/") : path.substr(0, slash), path.substr(slash + 1)};
}

// The path the kernel knows for an open descriptor; empty when it cannot tell.
std::string descriptorPath(int fd)
{
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    std::string target(4096, '\0');
    const ssize_t size = ::readlink(link.c_str(), target.data(), target.size());
    if (size <= 0 || static_cast<std::size_t>(size) >= target.size())
        return {};
    target.resize(static_cast<std::size_t>(size));
    return target;
}

// Where the regular file that a path stands for lives, found without opening anything but
// folders and names (O_PATH), so that neither a FIFO nor a device is ever opened.
struct Place
{
    Descriptor folder; // the folder that holds the file
    std::string name;  // its name in that folder
    bool exists = false;
    FileInfo info{}; // when it exists
    // What stands at the name now and goes when the new file takes it: the file, or a
    // link that the new file replaces.
    bool standing = false;
    FileInfo standingInfo{};
};

enum class Found
{
    Here,    // place names a regular file, or a name where a new file may go
    Missing, // nothing there, and reading is what was asked
    Refused
};

enum class Purpose
{
    Read,
    Write
};

struct Refusal
{
    std::string reason;
    int error = 0;
};

// Follows the link that fd stands for, under the rule for links the user owns.
Found followOwnLink(const Descriptor& folder, const Descriptor& link, const FileInfo& linkInfo,
                    Purpose purpose, Place& place, Refusal& refusal)
{
    // The kernel's protected_symlinks reasons the same way for shared folders: a link
    // that somebody else made says nothing about where the user meant to read or write.
    if (linkInfo.st_uid != ::geteuid()) {
        refusal.reason = "it is a link that belongs to another user";
        return Found::Refused;
    }
    std::string target(4096, '\0');
    const ssize_t size = ::readlinkat(link.get(), "", target.data(), target.size());
    if (size <= 0 || static_cast<std::size_t>(size) >= target.size()) {
        refusal.error = size < 0 ? errno : ENAMETOOLONG;
        refusal.reason = errnoText(refusal.error);
        return Found::Refused;
    }
    target.resize(static_cast<std::size_t>(size));

    Descriptor file(::openat(folder.get(), target.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!file.valid()) {
        const int error = errno;
        if ((error == ENOENT || error == ENOTDIR) && purpose == Purpose::Read)
            return Found::Missing;
        refusal.error = error;
        refusal.reason = error == ENOENT
                             ? "it is a link to a file that does not exist"
                             : "it is a link that cannot be followed: " + errnoText(error);
        return Found::Refused;
    }
    FileInfo info{};
    if (::fstat(file.get(), &info) != 0) {
        refusal.error = errno;
        refusal.reason = errnoText(refusal.error);
        return Found::Refused;
    }
    if (!S_ISREG(info.st_mode)) {
        refusal.reason = S_ISLNK(info.st_mode) ? "it is a link to another link"
                                               : "it is a link to something that is not a "
                                                 "regular file";
        return Found::Refused;
    }

    if (purpose == Purpose::Read) {
        // Read through the link's own text; the opened file is checked against info.
        place.folder = Descriptor(::dup(folder.get()));
        place.name = target;
        place.exists = true;
        place.info = info;
        return Found::Here;
    }

    // Written only where the link's folder reaches: the file itself or a folder below it.
    const std::string base = descriptorPath(folder.get());
    const std::string real = descriptorPath(file.get());
    const std::string prefix = base == "/" ? base : base + "/";
    if (base.empty() || real.size() <= prefix.size() || !real.starts_with(prefix)) {
        refusal.reason = "it is a link to a file outside its folder";
        return Found::Refused;
    }
    const auto [realFolder, realName] = splitPath(real);
    Descriptor targetFolder(::open(realFolder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    FileInfo again{};
    if (!targetFolder.valid() ||
        ::fstatat(targetFolder.get(), realName.c_str(), &again, AT_SYMLINK_NOFOLLOW) != 0 ||
        !sameFile(again, info)) {
        refusal.reason = "the file it links to changed while it was being looked at";
        return Found::Refused;
    }
    place.folder = std::move(targetFolder);
    place.name = realName;
    place.exists = true;
    place.info = info;
    place.standing = true;
    place.standingInfo = info;
    return Found::Here;
}

Found locate(const std::string& path, Purpose purpose, LinkRule rule, Place& place,
             Refusal& refusal)
{
    auto [folderPath, name] = splitPath(path);
    if (name.empty() || name == "." || name == "..") {
        refusal.error = EISDIR;
        refusal.reason = "it is a folder, not a file";
        return Found::Refused;
    }
    Descriptor folder(::open(folderPath.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!folder.valid()) {
        const int error = errno;
        if ((error == ENOENT || error == ENOTDIR) && purpose == Purpose::Read)
            return Found::Missing;
        refusal.error = error;
        refusal.reason = errnoText(error);
        return Found::Refused;
    }
    Descriptor at(::openat(folder.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!at.valid()) {
        const int error = errno;
        if (error != ENOENT) {
            refusal.error = error;
            refusal.reason = errnoText(error);
            return Found::Refused;
        }
        if (purpose == Purpose::Read)
            return Found::Missing;
        place.folder = std::move(folder);
        place.name = std::move(name);
        return Found::Here;
    }
    FileInfo info{};
    if (::fstat(at.get(), &info) != 0) {
        refusal.error = errno;
        refusal.reason = errnoText(refusal.error);
        return Found::Refused;
    }
    if (S_ISLNK(info.st_mode)) {
        if (purpose == Purpose::Write && rule == LinkRule::ReplaceLink) {
            place.folder = std::move(folder);
            place.name = std::move(name);
            place.standing = true;
            place.standingInfo = info;
            return Found::Here; // the rename replaces the link itself
        }
        return followOwnLink(folder, at, info, purpose, place, refusal);
    }
    if (!S_ISREG(info.st_mode)) {
        refusal.error = S_ISDIR(info.st_mode) ? EISDIR : 0;
        refusal.reason = kindText(info.st_mode);
        return Found::Refused;
    }
    place.folder = std::move(folder);
    place.name = std::move(name);
    place.exists = true;
    place.info = info;
    place.standing = true;
    place.standingInfo = info;
    return Found::Here;
}

// Whether a rename may put a new file in the place of what stands at the name. In a
// folder with the sticky bit (/tmp), only the owner of an entry or of the folder (or root)
// may remove or replace it, whoever may write the folder.
bool renameMayReplace(const Place& place)
{
    if (!place.standing || ::geteuid() == 0)
        return true;
    FileInfo folder{};
    if (::fstat(place.folder.get(), &folder) != 0 || (folder.st_mode & S_ISVTX) == 0)
        return true;
    return place.standingInfo.st_uid == ::geteuid() || folder.st_uid == ::geteuid();
}

bool writeAll(int fd, std::string_view data, int& error)
{
    off_t offset = 0;
    while (!data.empty()) {
        const ssize_t done = ::pwrite(fd, data.data(), data.size(), offset);
        if (done < 0) {
            if (errno == EINTR)
                continue;
            error = errno;
            return false;
        }
        data.remove_prefix(static_cast<std::size_t>(done));
        offset += done;
    }
    return true;
}

// A new, empty file beside the target under a hidden name of its own; O_EXCL, so nothing
// that somebody put there (a link above all) is ever opened.
Descriptor createBeside(const Place& place, std::string& name, int& error)
{
    static std::atomic<unsigned> counter{0};
    std::random_device entropy;
    for (int attempt = 0; attempt < 100; ++attempt) {
        char suffix[48];
        std::snprintf(suffix, sizeof suffix, ".%ld.%u.%08x.tmp", static_cast<long>(::getpid()),
                      counter.fetch_add(1), static_cast<unsigned>(entropy()));
        name = "." + place.name + suffix;
        // 0666 lets the umask decide, as for any new file; a replaced file's mode is copied.
        Descriptor fd(::openat(place.folder.get(), name.c_str(),
                               O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
        if (fd.valid())
            return fd;
        if (errno != EEXIST) {
            error = errno;
            return {};
        }
    }
    error = EEXIST;
    return {};
}

// For a folder that lets no new file be made: the file's own bytes are overwritten.
bool writeInPlace(const Place& place, std::string_view content, int& error)
{
    Descriptor fd(::openat(place.folder.get(), place.name.c_str(),
                           O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    FileInfo info{};
    if (!fd.valid() || ::fstat(fd.get(), &info) != 0) {
        error = errno;
        return false;
    }
    if (!S_ISREG(info.st_mode) || !sameFile(info, place.info)) {
        error = EAGAIN;
        return false;
    }
    if (!writeAll(fd.get(), content, error))
        return false;
    if (::ftruncate(fd.get(), static_cast<off_t>(content.size())) != 0 || ::fsync(fd.get()) != 0) {
        error = errno;
        return false;
    }
    error = fd.close();
    return error == 0;
}

} // namespace

std::string errnoText(int error)
{
    return std::generic_category().message(error);
}

std::string temporaryRoot()
{
    const char* env = std::getenv("TMPDIR");
    std::string root = env && *env ? env : "/tmp";
    while (root.size() > 1 && root.back() == '/')
        root.pop_back();
    return root;
}

std::string makePrivateFolder(const std::string& root, const std::string& prefix, int* error)
{
    std::string pattern = root + "/" + prefix + "XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
        *error = errno;
        return {};
    }
    *error = 0;
    return pattern;
}

std::string sizeText(std::size_t bytes)
{
    constexpr std::size_t kKiB = 1024;
    constexpr std::size_t kMiB = 1024 * kKiB;
    if (bytes >= kMiB && bytes % kMiB == 0)
        return std::to_string(bytes / kMiB) + " MiB";
    if (bytes >= kKiB && bytes % kKiB == 0)
        return std::to_string(bytes / kKiB) + " KiB";
    return std::to_string(bytes) + " bytes";
}

FileContent readWholeFile(const std::string& path, std::size_t limit)
{
    FileContent result;
    Place place;
    Refusal refusal;
    const auto refuse = [&](std::string reason) {
        result.status = ReadStatus::Refused;
        result.bytes.clear();
        result.reason = std::move(reason);
        return result;
    };
    const auto tooLarge = [&] { return refuse("it is larger than " + sizeText(limit)); };

    switch (locate(path, Purpose::Read, LinkRule::FollowOwnLink, place, refusal)) {
    case Found::Missing:
        result.status = ReadStatus::Missing;
        return result;
    case Found::Refused:
        return refuse(refusal.reason);
    case Found::Here:
        break;
    }
    if (static_cast<unsigned long long>(place.info.st_size) > limit)
        return tooLarge();

    // O_NONBLOCK: should the name have become a FIFO since it was looked at, opening it
    // still returns at once, and the check below refuses it.
    Descriptor fd(::openat(place.folder.get(), place.name.c_str(),
                           O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd.valid())
        return refuse(errnoText(errno));
    FileInfo info{};
    if (::fstat(fd.get(), &info) != 0)
        return refuse(errnoText(errno));
    if (!S_ISREG(info.st_mode) || !sameFile(info, place.info))
        return refuse("it changed while it was being opened");
    result.owner = info.st_uid;

    result.bytes.reserve(static_cast<std::size_t>(info.st_size));
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return refuse(errnoText(errno));
        }
        if (got == 0)
            break;
        // A file that grows while it is read is still held to the limit.
        if (result.bytes.size() + static_cast<std::size_t>(got) > limit)
            return tooLarge();
        result.bytes.append(buffer, static_cast<std::size_t>(got));
    }
    result.status = ReadStatus::Read;
    return result;
}

// Why an existing file may not be replaced, or why no new file may be made in the folder;
// empty when writing may go ahead.
std::string writeRefusal(const Place& place)
{
    // Somebody else's link in a shared folder can neither be replaced nor written through.
    if (!place.exists && !renameMayReplace(place))
        return "it is a link that belongs to another user, in a shared folder where only its "
               "owner may replace it";
    if (!place.exists) {
        if (::faccessat(place.folder.get(), ".", W_OK | X_OK, AT_EACCESS) != 0)
            return errnoText(errno);
        return {};
    }
    // Root may write anything, so for root the mode speaks: a file whose owner may not
    // write it was made read-only on purpose. For anyone else the kernel's own judgement
    // (mode, ACL), asked before anything is made, so a read-only file is refused and never
    // replaced by a rename that the folder would allow.
    if (::geteuid() == 0 && (place.info.st_mode & S_IWUSR) == 0)
        return "it is read-only";
    if (::faccessat(place.folder.get(), place.name.c_str(), W_OK, AT_EACCESS) != 0) {
        const int error = errno;
        return error == EACCES || error == EPERM ? "it is read-only (" + errnoText(error) + ")"
                                                 : errnoText(error);
    }
    return {};
}

bool canReplaceWholeFile(const std::string& path, LinkRule rule, std::string* reason)
{
    Place place;
    Refusal refusal;
    std::string why;
    if (locate(path, Purpose::Write, rule, place, refusal) != Found::Here)
        why = refusal.reason;
    else
        why = writeRefusal(place);
    if (why.empty())
        return true;
    if (reason)
        *reason = std::move(why);
    return false;
}

namespace {

// replaceWholeFile, and with byRenameOnly never written in place; with a mode, the new
// file gets exactly that mode, whatever the umask and the mode of the file it replaces.
bool replaceFile(const std::string& path, std::string_view content, LinkRule rule,
                 bool byRenameOnly, const mode_t* mode, std::string* reason)
{
    const auto fail = [&](std::string why) {
        if (reason)
            *reason = std::move(why);
        return false;
    };

    Place place;
    Refusal refusal;
    if (locate(path, Purpose::Write, rule, place, refusal) != Found::Here)
        return fail(refusal.reason);
    if (std::string why = writeRefusal(place); !why.empty())
        return fail(std::move(why));

    std::string temporary;
    int error = 0;
    // Somebody else's file in a shared folder, which this user may write but not replace.
    if (place.exists && !renameMayReplace(place)) {
        if (byRenameOnly)
            return fail("it belongs to another user, in a shared folder where only its owner "
                        "may replace it");
        if (writeInPlace(place, content, error))
            return true;
        return fail(errnoText(error));
    }
    Descriptor fd = createBeside(place, temporary, error);
    if (!fd.valid()) {
        if (!byRenameOnly && place.exists && (error == EACCES || error == EPERM)) {
            if (writeInPlace(place, content, error))
                return true;
        }
        return fail(errnoText(error));
    }
    // Locked until it has taken the file's name, through a descriptor of its own that
    // outlives the close below: a later save tells a temporary that a live save still
    // writes from one left by a save that was killed (removeStaleTemporaries).
    Descriptor lock(::dup(fd.get()));
    if (lock.valid()) {
        [[maybe_unused]] const int locked = ::flock(lock.get(), LOCK_EX | LOCK_NB);
    }

    const auto abandon = [&](int cause) {
        ::unlinkat(place.folder.get(), temporary.c_str(), 0);
        return fail(errnoText(cause));
    };
    if (place.exists) {
        // Only root may give a file away; for anyone else the owner is already right.
        if (::geteuid() == 0 &&
            (place.info.st_uid != ::geteuid() || place.info.st_gid != ::getegid())) {
            [[maybe_unused]] const int ignored =
                ::fchown(fd.get(), place.info.st_uid, place.info.st_gid);
        }
        if (!mode && ::fchmod(fd.get(), place.info.st_mode & 07777) != 0)
            return abandon(errno);
    }
    if (mode && ::fchmod(fd.get(), *mode) != 0)
        return abandon(errno);
    if (!writeAll(fd.get(), content, error))
        return abandon(error);
    // On the disk before it takes the old file's name, or a crash could leave an empty file
    // where the last good one was.
    if (::fsync(fd.get()) != 0)
        return abandon(errno);
    if (const int closed = fd.close(); closed != 0)
        return abandon(closed);
    if (::renameat(place.folder.get(), temporary.c_str(), place.folder.get(), place.name.c_str()) !=
        0)
        return abandon(errno);
    return true;
}

} // namespace

bool replaceWholeFile(const std::string& path, std::string_view content, LinkRule rule,
                      std::string* reason)
{
    return replaceFile(path, content, rule, false, nullptr, reason);
}

bool replaceWholeFileByRename(const std::string& path, std::string_view content, mode_t mode,
                              std::string* reason)
{
    return replaceFile(path, content, LinkRule::ReplaceLink, true, &mode, reason);
}

bool canReplaceWholeFileByRename(const std::string& path, std::string* reason)
{
    if (!canReplaceWholeFile(path, LinkRule::ReplaceLink, reason))
        return false;
    Place place;
    Refusal refusal;
    std::string why;
    if (locate(path, Purpose::Write, LinkRule::ReplaceLink, place, refusal) != Found::Here)
        why = refusal.reason;
    else if (::faccessat(place.folder.get(), ".", W_OK | X_OK, AT_EACCESS) != 0)
        why = "no new file may be made in its folder (" + errnoText(errno) + ")";
    else if (place.exists && !renameMayReplace(place))
        why = "it belongs to another user, in a shared folder where only its owner may "
              "replace it";
    if (why.empty())
        return true;
    if (reason)
        *reason = std::move(why);
    return false;
}

namespace {

// Whether name is one that createBeside gives for the file: "." file "." pid "." counter
// "." eight hexadecimal digits ".tmp".
bool temporaryNameOf(std::string_view name, std::string_view file)
{
    const auto digits = [&](std::string_view& rest, bool hex, std::size_t least, std::size_t most) {
        std::size_t n = 0;
        while (n < rest.size() && n < most &&
               ((rest[n] >= '0' && rest[n] <= '9') || (hex && rest[n] >= 'a' && rest[n] <= 'f')))
            ++n;
        rest.remove_prefix(n);
        return n >= least;
    };
    const auto take = [&](std::string_view& rest, std::string_view part) {
        if (!rest.starts_with(part))
            return false;
        rest.remove_prefix(part.size());
        return true;
    };
    std::string_view rest = name;
    return take(rest, ".") && take(rest, file) && take(rest, ".") && digits(rest, false, 1, 20) &&
           take(rest, ".") && digits(rest, false, 1, 20) && take(rest, ".") &&
           digits(rest, true, 8, 8) && rest == ".tmp";
}

// A temporary younger than this may belong to a save that has made it and not yet
// locked it.
constexpr std::time_t kTemporaryGraceSeconds = 10;

} // namespace

std::size_t removeStaleTemporaries(const std::string& path, LinkRule rule)
{
    Place place;
    Refusal refusal;
    if (locate(path, Purpose::Write, rule, place, refusal) != Found::Here)
        return 0;
    const int folderFd = ::openat(place.folder.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd < 0)
        return 0;
    // The folder stream owns the descriptor from here on; closedir closes it.
    DIR* folder = ::fdopendir(folderFd);
    if (!folder) {
        ::close(folderFd);
        return 0;
    }
    const std::time_t before = std::time(nullptr) - kTemporaryGraceSeconds;
    std::size_t removed = 0;
    while (const dirent* entry = ::readdir(folder)) {
        const std::string name = entry->d_name;
        if (!temporaryNameOf(name, place.name))
            continue;
        Descriptor fd(::openat(folderFd, name.c_str(),
                               O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        FileInfo info{};
        if (!fd.valid() || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) ||
            info.st_uid != ::geteuid() || info.st_mtime >= before)
            continue;
        // A save that still runs holds the lock; no save ever opens a temporary again once
        // it has let it go, so one that is ours now stays ours.
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0)
            continue;
        FileInfo again{};
        if (::fstatat(folderFd, name.c_str(), &again, AT_SYMLINK_NOFOLLOW) == 0 &&
            sameFile(again, info) && ::unlinkat(folderFd, name.c_str(), 0) == 0)
            ++removed;
    }
    ::closedir(folder);
    return removed;
}

bool writeReportFile(const std::string& path, std::string_view content, std::string* error)
{
    std::string reason;
    if (replaceWholeFile(path, content, LinkRule::ReplaceLink, &reason))
        return true;
    if (error)
        *error = "Could not write the file \"" + path + "\": " + reason;
    return false;
}

} // namespace tessaly
