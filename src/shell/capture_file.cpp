/*
 * Opens recording files as output streams that write straight to a descriptor with pwrite, and
 * names numbered part files beside a base path. FileBuf keeps its own write position and the
 * file's length, so a seek only moves that position. A failed write cuts the file back to its
 * length before that write. The returned stream owns the descriptor and closes it when destroyed.
 */
#include "shell/capture_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDateTime>
#include <QDir>
#include <QStandardPaths>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <streambuf>

namespace korvane {
namespace {

// No put area is ever set, so every character or block goes through xsputn or overflow straight to
// the file.
class FileBuf : public std::streambuf {
public:
    explicit FileBuf(int fd) : fd_(fd) {}
    ~FileBuf() override { ::close(fd_); }

protected:
    std::streamsize xsputn(const char* s, std::streamsize n) override
    {
        std::streamsize done = 0;
        while (done < n) {
            // Writing at pos_ + done, not at the descriptor's offset, is what lets seekpos alone
            // decide where the next write lands.
            const ssize_t w = ::pwrite(fd_, s + done, static_cast<size_t>(n - done), pos_ + done);
            if (w > 0) {
                done += w;
            } else if (w < 0 && errno == EINTR) {
                continue;
            } else {
                // Keep the file whole blocks: drop what went in of this one.
                const int why = w == 0 ? ENOSPC : errno;
                if (::ftruncate(fd_, end_) != 0) { /* the reason stays the write's */ }
                errno = why;
                return 0;
            }
        }
        pos_ += n;
        end_ = std::max(end_, pos_);
        return n;
    }

    int_type overflow(int_type c) override
    {
        if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
        const char ch = traits_type::to_char_type(c);
        return xsputn(&ch, 1) == 1 ? c : traits_type::eof();
    }

    pos_type seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode) override
    {
        // Offsets count from 0, pos_ or end_: seekoff(-4, end) on a 100-byte file sets pos_ to 96.
        const off_t base = dir == std::ios_base::beg ? 0 : dir == std::ios_base::cur ? pos_ : end_;
        return seekpos(pos_type(base + off), std::ios_base::out);
    }

    pos_type seekpos(pos_type pos, std::ios_base::openmode) override
    {
        if (off_t(pos) < 0) return pos_type(off_type(-1));
        pos_ = off_t(pos);
        return pos;
    }

private:
    int fd_;
    off_t pos_ = 0;
    off_t end_ = 0;   // the file's length: only this stream writes it
};

class FileStream : public std::iostream {
public:
    // The base is built before buf_ exists, so it starts with no buffer and rdbuf attaches buf_
    // afterwards.
    explicit FileStream(int fd) : std::iostream(nullptr), buf_(fd) { rdbuf(&buf_); }

private:
    FileBuf buf_;
};

} // namespace

std::unique_ptr<std::iostream> OpenCaptureFile(const std::string& path, std::string& error, bool fresh)
{
    // Past a file size limit a write must fail with a reason, not end the program.
    std::signal(SIGXFSZ, SIG_IGN);
    // With fresh, O_EXCL makes an existing file fail to open instead of being truncated.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (fresh ? O_EXCL : O_TRUNC), 0644);
    if (fd < 0) {
        const int why = errno;
        error = std::strerror(why);
        errno = why;
        return nullptr;
    }
    return std::make_unique<FileStream>(fd);
}

std::string CapturePartPath(const std::string& path, int part)
{
    const std::string suffix = " (" + std::to_string(part) + ")";
    const size_t slash = path.rfind('/');
    const size_t dot = path.rfind('.');
    // Before the extension of the name, if it has one.
    if (dot != std::string::npos && dot > (slash == std::string::npos ? 0 : slash + 1))
        return path.substr(0, dot) + suffix + path.substr(dot);
    // A name with no extension, a leading dot, or a dot only in a folder gets the suffix at the
    // end: "a.b/c" gives "a.b/c (2)", and ".x" gives ".x (2)".
    return path + suffix;
}

std::function<std::unique_ptr<std::iostream>(int part)> CapturePartFiles(const std::string& path)
{
    return [path](int part) {
        std::string error;
        // The error text is dropped, so a part whose file already exists comes back as a null
        // stream.
        return OpenCaptureFile(CapturePartPath(path, part), error, true);
    };
}

QString DefaultRecordingPath()
{
    QString folder = QStandardPaths::writableLocation(QStandardPaths::MusicLocation);
    if (folder.isEmpty() || !QDir(folder).exists()) folder = QDir::homePath();
    const QString name = "Korvane " + QDateTime::currentDateTime().toString("yyyy-MM-dd HH-mm-ss") + ".wav";
    return QDir(folder).filePath(name);
}

} // namespace korvane
