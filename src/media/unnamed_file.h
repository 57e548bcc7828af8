#pragma once
// A new file that takes its name only once it is complete, so that nothing
// half-written is ever left behind, even by kill -9 or a power cut: made
// with O_TMPFILE in the folder it goes to and linked there at the end.
// Where the file system has no O_TMPFILE, a hidden temporary beside it
// (".NAME.PID.N.tmp") is renamed into place instead, and the leftovers of
// runs that are gone are removed when the next file of that name is made.
#include <string>

namespace korvane {

class UnnamedFile {
public:
    UnnamedFile() = default;
    ~UnnamedFile();   // an unfinished file goes with it
    UnnamedFile(const UnnamedFile&) = delete;
    UnnamedFile& operator=(const UnnamedFile&) = delete;

    // Makes the file in `target`'s folder; false, with the system's reason,
    // when the folder takes no new file.
    bool Make(const std::string& target, std::string& error);
    int Fd() const { return fd_; }
    // A name that opens the same file (for libraries that open by name).
    const std::string& Path() const { return path_; }
    // Flushed to the disk, then named `target`; an existing `target` is
    // replaced only when `replace` (else "it was made by another program
    // meanwhile"). The descriptor is closed.
    bool PutInPlace(const std::string& target, bool replace, std::string& error);

private:
    void Abandon();

    int fd_ = -1;
    bool named_ = false;   // path_ is a hidden temporary, not /proc/self/fd/N
    std::string path_;
};

// Removes ".NAME.PID.N.tmp" beside `target` left by runs that are gone.
void RemoveLeftovers(const std::string& target);

} // namespace korvane
