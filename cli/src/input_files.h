// The files `orvo apply` reads: the plan (a file or standard input) and the
// password map, which must be private to its owner.
#ifndef BRISEL_CLI_INPUT_FILES_H
#define BRISEL_CLI_INPUT_FILES_H

#include "provision/plan.h"

#include <string>

namespace orvocli {

// All of the file at path ("-": standard input); what names the file in the
// messages ("plan"). Throws Failure (status 2) when it cannot be read, or is
// a folder.
std::string ReadWholeFile(const std::string &path, const char *what);

// The password map at path, read once it proved readable by its owner only
// (a pipe as private as its mode says). Throws Failure (status 2) when it
// cannot be read, is not a file, may be read by others or its group, or has
// problems (listed by line, no field quoted).
provision::PasswordMap ReadPasswordMap(const std::string &path);

}  // namespace orvocli

#endif
