// The device password, from the first source that is there: the file of
// --password-file ("-" = standard input; its first line without the line
// ending), the environment variable ORVO_PASSWORD, a prompt without echo when
// standard input is a terminal, else the empty password.
#ifndef BRISEL_CLI_PASSWORD_H
#define BRISEL_CLI_PASSWORD_H

#include "provision/runner.h"

#include <optional>
#include <string>

namespace orvocli {

// The engine's rule on the length of a password a device can take.
using provision::kMaxClearPasswordBytes;
using provision::PasswordTooLong;

// Throws Failure: status 2 for a file that cannot be read or a password with
// a NUL byte, 130 when the prompt is interrupted. promptFor names the device
// in the prompt.
std::string ReadPassword(const std::optional<std::string> &passwordFile, const std::string &promptFor);

}  // namespace orvocli

#endif
