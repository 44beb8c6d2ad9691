/*
 * Builds the ordered field list of one DeviceRecord and answers questions about such lists.
 * FieldsOf tests each VALID_* bit in a fixed order and appends a Field whose text comes from
 * record_format.h's functions. FindField and FieldText look a name up by a linear scan. SameReport
 * compares two lists in order, skipping the two fields that record where the answer arrived.
 */
#include "record_fields.h"

#include "record_format.h"

#include <algorithm>
#include <ranges>

namespace orvofmt {

namespace {

// These names must match the ones FieldsOf uses, or SameReport would start comparing those fields.
bool IsLocal(const Field &field) {
    return field.name == "local_address" || field.name == "local_interface";
}

}  // namespace

RecordFields FieldsOf(const DeviceRecord &record, std::optional<std::string_view> interfaceName) {
    RecordFields fields;
    fields.reserve(16);
    const auto has = [&record](std::uint32_t bit) {
        return (record.validFields & bit) != 0;
    };
    const auto text = [&fields](std::string_view name, std::string value) {
        // Braced initialisation runs left to right, so text takes its copy of value before the
        // move empties it into the variant.
        Field field{name, value, FieldValue(std::move(value))};
        fields.push_back(std::move(field));
    };
    const auto number = [&fields](std::string_view name, std::uint64_t value) {
        fields.push_back({name, std::to_string(value), value});
    };
    text("mac", MacText(record.mac));
    if (has(VALID_IP_ADDRESS))
        text("ip", Ipv4Text(record.ipAddress));
    if (has(VALID_SUBNET_MASK))
        text("subnet_mask", Ipv4Text(record.subnetMask));
    if (has(VALID_GATEWAY))
        text("gateway", Ipv4Text(record.gateway));
    if (has(VALID_TLV15_ADDRESS))
        text("tlv15_address", Ipv4Text(record.tlv15Address));
    if (has(VALID_DHCP))
        fields.push_back({"dhcp", DhcpText(record), DhcpOn(record)});
    if (has(VALID_PRODUCT_NAME))
        text("product", DeviceText(record.productName, sizeof record.productName));
    if (has(VALID_TLV4_TEXT))
        text("tlv4_text", DeviceText(record.tlv4Text, sizeof record.tlv4Text));
    if (has(VALID_VERSION))
        number("version", record.version);
    if (has(VALID_TLV12_VALUE))
        number("tlv12_value", record.tlv12Value);
    if (has(VALID_TLV22_BYTE))
        number("tlv22_byte", record.tlv22Byte);
    if (has(VALID_GUID))
        text("guid", GuidText(record.guid));
    if (has(VALID_TLV24_DATA)) {
        // The reported length is clamped to the buffer, so a device claiming more bytes than
        // tlv24Data holds never makes HexText read past it.
        const std::size_t length = std::min<std::size_t>(record.tlv24Length, sizeof record.tlv24Data);
        text("tlv24_data", HexText(record.tlv24Data, length));
    }
    text("auth", has(VALID_CHALLENGE) ? "digest" : "clear");
    text("local_address", Ipv4Text(record.localAddress));
    if (interfaceName)
        text("local_interface", std::string(*interfaceName));
    else
        fields.push_back({"local_interface", "", std::monostate{}});
    return fields;
}

const Field *FindField(const RecordFields &fields, std::string_view name) {
    const auto at =
        std::find_if(fields.begin(), fields.end(), [name](const Field &field) { return field.name == name; });
    // The first field of that name wins; the pointer is good only while fields is not changed.
    return at == fields.end() ? nullptr : &*at;
}

std::string FieldText(const RecordFields &fields, std::string_view name) {
    const Field *field = FindField(fields, name);
    return field == nullptr ? std::string() : field->text;
}

bool SameReport(const RecordFields &a, const RecordFields &b) {
    const auto reported = [](const Field &field) {
        return !IsLocal(field);
    };
    // equal compares the filtered views element by element, so the same fields in another order
    // count as a change.
    return std::ranges::equal(a | std::views::filter(reported), b | std::views::filter(reported));
}

}  // namespace orvofmt
