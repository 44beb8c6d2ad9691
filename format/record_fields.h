// The fields of a DeviceRecord in one ordered list: what every output
// format writes of a device, and what a list compares to see a change.
//
// FieldsOf(record, interfaceName) gives, in this order, the fields the
// record holds (its valid bits):
//   mac, ip, subnet_mask, gateway, tlv15_address, dhcp, product, tlv4_text,
//   version, tlv12_value, tlv22_byte, guid, tlv24_data, auth,
//   local_address, local_interface
// mac, auth ("digest" with a challenge, else "clear"), local_address and
// local_interface are always there; local_interface is nothing (null) when
// no interface name is given. A field has its name, its text as a person
// reads it (a device's own text as UTF-8, not escaped; "true"/"false";
// decimal numbers; empty for nothing) and its value as data: nothing, a
// truth value, a whole number or a text.
#ifndef BRISEL_FORMAT_RECORD_FIELDS_H
#define BRISEL_FORMAT_RECORD_FIELDS_H

#include <orvo/orvo.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace orvofmt {

using FieldValue = std::variant<std::monostate, bool, std::uint64_t, std::string>;

struct Field {
    std::string_view name;  // a constant of this library
    std::string text;
    FieldValue value;

    bool operator==(const Field &other) const = default;
};

using RecordFields = std::vector<Field>;

RecordFields FieldsOf(const DeviceRecord &record, std::optional<std::string_view> interfaceName);

// The field called name, or null when the list does not hold it.
const Field *FindField(const RecordFields &fields, std::string_view name);
// The text of the field called name; empty when the list does not hold it.
std::string FieldText(const RecordFields &fields, std::string_view name);

// Whether two lists say the same of a device: every field alike but
// local_address and local_interface, which say where its answer came in.
bool SameReport(const RecordFields &a, const RecordFields &b);

}  // namespace orvofmt

#endif
