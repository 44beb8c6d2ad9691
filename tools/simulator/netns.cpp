/*
 * Decides whether this process runs in process 1's network namespace by comparing the namespace
 * files under procDir by device and inode. When process 1's file cannot be read, it falls back to
 * scanning namedDir for a file identical to its own. When neither check settles it, it reports
 * Unknown with both failures.
 */
#include "netns.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace sim {

namespace {

// Inode numbers repeat across devices, so both must match.
bool SameFile(const struct stat &a, const struct stat &b) {
    return a.st_ino == b.st_ino && a.st_dev == b.st_dev;
}

// Whether own is one of the files in the folder of named namespaces.
bool IsNamed(const struct stat &own, const std::string &namedDir) {
    DIR *named = opendir(namedDir.c_str());
    if (!named)
        return false;
    bool found = false;
    while (dirent *entry = readdir(named)) {
        if (entry->d_name[0] == '.')
            continue;
        struct stat candidate {};
        const std::string path = namedDir + "/" + entry->d_name;
        if (stat(path.c_str(), &candidate) == 0 && SameFile(candidate, own)) {
            found = true;
            break;
        }
    }
    closedir(named);
    return found;
}

}  // namespace

NamespaceCheck CheckNetworkNamespace(const std::string &procDir, const std::string &namedDir) {
    const std::string ownPath = procDir + "/self/ns/net";
    struct stat own {};
    if (stat(ownPath.c_str(), &own) != 0)
        return {Namespace::Unknown, "cannot read " + ownPath + ": " + std::strerror(errno)};
    const std::string hostPath = procDir + "/1/ns/net";
    struct stat host {};
    if (stat(hostPath.c_str(), &host) == 0)
        return {SameFile(own, host) ? Namespace::Host : Namespace::Own, {}};
    // Saved now because the calls inside IsNamed can overwrite errno.
    const std::string hostError = std::strerror(errno);
    if (IsNamed(own, namedDir))
        return {Namespace::Own, {}};
    return {Namespace::Unknown,
            "cannot read " + hostPath + " (" + hostError + ") and this is none of the namespaces in " + namedDir};
}

}  // namespace sim
