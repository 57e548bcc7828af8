#include "media/unnamed_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace korvane {
namespace {

struct Place {
    std::string folder;   // "" or ending in '/'
    std::string name;
};

Place Split(const std::string& target)
{
    const size_t slash = target.rfind('/');
    if (slash == std::string::npos) return {"", target};
    return {target.substr(0, slash + 1), target.substr(slash + 1)};
}

std::string TempName(const Place& p, int n)
{
    return p.folder + "." + p.name + "." + std::to_string(::getpid()) + "." + std::to_string(n) + ".tmp";
}

// The process id in ".NAME.PID.N.tmp", or 0 when `entry` is not one of NAME's.
pid_t LeftBy(const std::string& entry, const std::string& name)
{
    const std::string head = "." + name + ".";
    if (!entry.starts_with(head) || !entry.ends_with(".tmp")) return 0;
    const std::string middle = entry.substr(head.size(), entry.size() - head.size() - 4);
    const size_t dot = middle.find('.');
    if (dot == 0 || dot == std::string::npos || dot + 1 == middle.size()) return 0;
    long pid = 0;
    for (size_t i = 0; i < middle.size(); ++i) {
        const char ch = middle[i];
        if (i == dot) continue;
        if (ch < '0' || ch > '9') return 0;
        if (i < dot && (pid = pid * 10 + (ch - '0')) > 1L << 30) return 0;
    }
    return static_cast<pid_t>(pid);
}

// A hidden temporary of our own beside the target; -1 and errno when none can be made.
int MakeTemp(const Place& p, std::string& path)
{
    for (int n = 0;; ++n) {
        path = TempName(p, n);
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST || n > 100) return fd;
    }
}

} // namespace

void RemoveLeftovers(const std::string& target)
{
    const Place p = Split(target);
    DIR* dir = ::opendir(p.folder.empty() ? "." : p.folder.c_str());
    if (!dir) return;
    while (const dirent* e = ::readdir(dir)) {
        const pid_t pid = LeftBy(e->d_name, p.name);
        // Only a run that is gone: a live one's file is its own.
        if (pid <= 0 || pid == ::getpid() || ::kill(pid, 0) == 0 || errno != ESRCH) continue;
        ::unlinkat(::dirfd(dir), e->d_name, 0);
    }
    ::closedir(dir);
}

UnnamedFile::~UnnamedFile() { Abandon(); }

void UnnamedFile::Abandon()
{
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (named_ && !path_.empty()) ::unlink(path_.c_str());
    path_.clear();
    named_ = false;
}

bool UnnamedFile::Make(const std::string& target, std::string& error)
{
    Abandon();
    RemoveLeftovers(target);
    const Place p = Split(target);
    fd_ = ::open(p.folder.empty() ? "." : p.folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
    if (fd_ >= 0) {
        path_ = "/proc/self/fd/" + std::to_string(fd_);
        // Without /proc the file cannot be named at the end.
        if (::access(path_.c_str(), F_OK) == 0) return true;
        ::close(fd_);
        fd_ = -1;
    }
    fd_ = MakeTemp(p, path_);
    if (fd_ < 0) {
        error = std::strerror(errno);
        path_.clear();
        return false;
    }
    named_ = true;
    return true;
}

bool UnnamedFile::PutInPlace(const std::string& target, bool replace, std::string& error)
{
    const auto fail = [&](int why) {
        error = why == EEXIST ? "it was made by another program meanwhile" : std::strerror(why);
        return false;
    };
    if (fd_ < 0) return fail(EBADF);
    // On the disk before it takes the name, so that a crash leaves the old
    // file or the whole new one.
    if (::fsync(fd_) != 0) return fail(errno);
    if (!named_) {
        const Place p = Split(target);
        // Linked to a hidden name first when it replaces a file: rename is
        // what swaps two files in one step.
        std::string linked = target;
        for (int n = 0; replace; ++n) {
            linked = TempName(p, n);
            if (::linkat(AT_FDCWD, path_.c_str(), AT_FDCWD, linked.c_str(), AT_SYMLINK_FOLLOW) == 0) break;
            if (errno != EEXIST || n > 100) return fail(errno);
        }
        if (!replace && ::linkat(AT_FDCWD, path_.c_str(), AT_FDCWD, target.c_str(), AT_SYMLINK_FOLLOW) != 0)
            return fail(errno);
        if (replace && ::rename(linked.c_str(), target.c_str()) != 0) {
            const int why = errno;
            ::unlink(linked.c_str());
            return fail(why);
        }
    } else if (::renameat2(AT_FDCWD, path_.c_str(), AT_FDCWD, target.c_str(), replace ? 0 : RENAME_NOREPLACE) != 0) {
        return fail(errno);
    }
    named_ = false;
    ::close(fd_);   // after fsync, nothing of it is lost here
    fd_ = -1;
    path_.clear();
    return true;
}

} // namespace korvane
