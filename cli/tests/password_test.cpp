// How long a password a device takes.
#include "password.h"

#include "support.h"

#include <gtest/gtest.h>

#include <string>

namespace orvocli {
namespace {

using provision::MacText;

TEST(Passwords, TooLongOnlyInClear) {
    const std::string longest(kMaxClearPasswordBytes, 'p'), over(kMaxClearPasswordBytes + 1, 'p');
    EXPECT_EQ(PasswordTooLong(longest, false, "d"), "");
    EXPECT_EQ(PasswordTooLong(over, true, "d"), "");  // a digest carries any length
    EXPECT_EQ(PasswordTooLong(over, false, MacText(2)),
              "the password is too long for the device 02:4f:0a:4d:01:02: it is 256 bytes, and a device that offers no "
              "challenge "
              "takes at most 255 bytes (give it a shorter password)");
}

}  // namespace
}  // namespace orvocli
