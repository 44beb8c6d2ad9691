// The device password, from the first source that is there: the file of
// --password-file ("-" = standard input; its first line without the line
// ending), the environment variable ORVO_PASSWORD, a prompt without echo when
// standard input is a terminal, else the empty password.
#ifndef BRISEL_CLI_PASSWORD_H
#define BRISEL_CLI_PASSWORD_H

#include <cstddef>
#include <optional>
#include <string>

namespace orvocli {

// A device that offers no challenge takes the password in clear, behind a
// length of one byte: at most this many bytes.
inline constexpr std::size_t kMaxClearPasswordBytes = 255;

// Why the device (named in the text) cannot take the password: empty when
// it can, that is when it offers a challenge (the password then travels as a
// digest of any length) or the password fits in clear.
std::string PasswordTooLong(const std::string &password, bool challenge, const std::string &device);

// Throws Failure: status 2 for a file that cannot be read or a password with
// a NUL byte, 130 when the prompt is interrupted. promptFor names the device
// in the prompt.
std::string ReadPassword(const std::optional<std::string> &passwordFile, const std::string &promptFor);

}  // namespace orvocli

#endif
