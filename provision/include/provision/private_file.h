// A file that must be private to its owner, such as a password map: opened
// once, so that the file checked is the file read, and read only when
// neither its group nor others may read it. A pipe (a map handed over as
// <(...)) is as private as its mode says.
#ifndef BRISEL_PROVISION_PRIVATE_FILE_H
#define BRISEL_PROVISION_PRIVATE_FILE_H

#include <sys/types.h>

#include <string>

namespace provision {

struct PrivateFile {
    enum class Outcome {
        Read,        // text holds the whole file
        Unreadable,  // it cannot be opened or read: error holds errno
        NotAFile,    // a folder
        Shared,      // its group or others may read it: mode holds its mode
    };
    Outcome outcome = Outcome::Read;
    std::string text;
    int error = 0;
    mode_t mode = 0;

    // Whether others (not only the group) may read it.
    bool ReadableByOthers() const;
};

PrivateFile ReadPrivateFile(const std::string &path);

}  // namespace provision

#endif
