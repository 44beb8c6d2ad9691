/*
 * Turns an option's text into an IPv4 address, or ends the tool with a usage failure whose message
 * names the option and escapes the text.
 */
#include "address_option.h"

#include "failure.h"
#include "record_format.h"

#include <fmt/format.h>

namespace orvocli {

std::uint32_t ParseAddressOption(const char *option, const std::string &text) {
    const auto address = orvofmt::ParseIpv4(text);
    if (!address)
        throw Failure(kExitUsage, fmt::format("{} '{}' is not an IPv4 address (four numbers 0-255 joined by dots)",
                                              option, orvofmt::EscapeControls(text)));
    return *address;
}

}  // namespace orvocli
