/*
 * Reads a whole file only when it is not a directory and grants no read permission to group or
 * others; otherwise it reports why, through errno or the permission bits found.
 */
#include "provision/private_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace provision {

bool PrivateFile::ReadableByOthers() const {
    return (mode & S_IROTH) != 0;
}

PrivateFile ReadPrivateFile(const std::string &path) {
    PrivateFile file;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        file.outcome = PrivateFile::Outcome::Unreadable;
        file.error = errno;
        return file;
    }
    struct stat status {};
    const bool regular = fstat(fd, &status) == 0 && !S_ISDIR(status.st_mode);
    // A group- or other-readable file is never read: it ends Shared with empty text.
    if (regular && (status.st_mode & (S_IRGRP | S_IROTH)) == 0) {
        char buffer[65536];
        ssize_t n = 0;
        while ((n = read(fd, buffer, sizeof buffer)) > 0)
            file.text.append(buffer, static_cast<std::size_t>(n));
        if (n < 0) {
            file.outcome = PrivateFile::Outcome::Unreadable;
            file.error = errno;
            // A read error discards the partial text, so callers never get a truncated file.
            file.text.clear();
            close(fd);
            return file;
        }
    }
    close(fd);
    if (!regular) {
        file.outcome = PrivateFile::Outcome::NotAFile;
    } else if ((status.st_mode & (S_IRGRP | S_IROTH)) != 0) {
        file.outcome = PrivateFile::Outcome::Shared;
        file.mode = status.st_mode & 07777;
    }
    return file;
}

}  // namespace provision
