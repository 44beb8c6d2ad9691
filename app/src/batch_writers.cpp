/*
 * Turns provisioning data into the two batch outputs. PlanCsv joins each plan row's ten fields
 * with commas under a fixed header. ReportRecordJson returns a function that maps a device record
 * to an ordered JSON object. Both use orvofmt for the text of MACs, addresses and CSV fields. The
 * JSON builder keeps its own copy of the local address-to-interface map it was given, so each
 * later call can name the interface with no further input.
 */
#include "batch_writers.h"

#include "device_keys.h"
#include "record_format.h"

#include <algorithm>

namespace {

// Shared by the ip, subnet_mask and current_ip columns, so an unset optional writes an empty CSV
// field.
std::string Address(const std::optional<std::uint32_t> &address) {
    return address ? orvofmt::Ipv4Text(*address) : std::string();
}

}  // namespace

std::string PlanCsv(const std::vector<provision::PlanRow> &rows) {
    // Ten column names. The pushes below must keep this order and count, because fields are
    // matched to columns only by position.
    std::string out = "mac,ip,subnet_mask,gateway,dhcp,reboot,product,current_ip,site,comment";
    out += orvofmt::kCsvLineEnd;
    for (const provision::PlanRow &row : rows) {
        std::vector<std::string> fields;
        fields.push_back(orvofmt::MacText(row.mac.data()));
        fields.push_back(Address(row.ip));
        fields.push_back(Address(row.mask));
        // The gateway is not optional. It is written when gatewayGiven is set or an ip is present.
        // Otherwise it is left empty, whatever the field holds.
        fields.push_back(row.gatewayGiven || row.ip ? orvofmt::Ipv4Text(row.gateway) : std::string());
        // Three states: unset gives an empty field, and a set value gives true or false.
        fields.push_back(row.dhcp ? (*row.dhcp ? "true" : "false") : "");
        // reboot writes only true or empty, never false.
        fields.push_back(row.reboot ? "true" : "");
        fields.push_back(row.product ? orvofmt::CsvField(*row.product) : std::string());
        fields.push_back(Address(row.currentIp));
        fields.push_back(orvofmt::CsvField(row.site));
        fields.push_back(orvofmt::CsvField(row.comment));
        // Commas go only between fields; the first field takes an empty prefix, so the line has no
        // leading comma.
        for (std::size_t i = 0; i < fields.size(); ++i)
            out += (i == 0 ? "" : ",") + fields[i];
        out += orvofmt::kCsvLineEnd;
    }
    return out;
}

// local is moved into the capture, so the returned callable owns the map and does not depend on
// the caller's copy.
provision::RecordJson ReportRecordJson(provision::LocalAddresses local) {
    return [local = std::move(local)](const DeviceRecord &record) {
        using orvofmt::HasField;
        // ordered_json keeps keys in insertion order, so the output lists mac first and
        // local_interface last, following the assignments below.
        nlohmann::ordered_json object;
        object["mac"] = orvofmt::MacText(record.mac);
        // Each of these fields is written only when its validity flag is set in the record; an
        // absent field is left out of the object, not written as null.
        if (HasField(record, VALID_IP_ADDRESS))
            object["ip"] = orvofmt::Ipv4Text(record.ipAddress);
        if (HasField(record, VALID_SUBNET_MASK))
            object["subnet_mask"] = orvofmt::Ipv4Text(record.subnetMask);
        if (HasField(record, VALID_GATEWAY))
            object["gateway"] = orvofmt::Ipv4Text(record.gateway);
        if (HasField(record, VALID_TLV15_ADDRESS))
            object["tlv15_address"] = orvofmt::Ipv4Text(record.tlv15Address);
        if (HasField(record, VALID_DHCP))
            object["dhcp"] = orvofmt::DhcpOn(record);
        if (HasField(record, VALID_PRODUCT_NAME))
            object["product"] = orvofmt::DeviceText(record.productName, sizeof record.productName);
        if (HasField(record, VALID_TLV4_TEXT))
            object["tlv4_text"] = orvofmt::DeviceText(record.tlv4Text, sizeof record.tlv4Text);
        if (HasField(record, VALID_VERSION))
            object["version"] = static_cast<unsigned>(record.version);
        if (HasField(record, VALID_TLV12_VALUE))
            object["tlv12_value"] = static_cast<unsigned>(record.tlv12Value);
        if (HasField(record, VALID_TLV22_BYTE))
            object["tlv22_byte"] = static_cast<unsigned>(record.tlv22Byte);
        if (HasField(record, VALID_GUID))
            object["guid"] = orvofmt::GuidText(record.guid);
        if (HasField(record, VALID_TLV24_DATA)) {
            // The stored length is clamped to the buffer, so a tlv24Length larger than sizeof
            // tlv24Data hexes only the bytes the array holds.
            const std::size_t length = std::min<std::size_t>(record.tlv24Length, sizeof record.tlv24Data);
            object["tlv24_data"] = orvofmt::HexText(record.tlv24Data, length);
        }
        // auth is always present: digest when the challenge flag is set, clear otherwise.
        object["auth"] = HasField(record, VALID_CHALLENGE) ? "digest" : "clear";
        object["local_address"] = orvofmt::Ipv4Text(record.localAddress);
        // A local address missing from the map gives an explicit null for local_interface, unlike
        // the optional fields above, which are omitted.
        const auto name = local.find(record.localAddress);
        if (name != local.end())
            object["local_interface"] = name->second;
        else
            object["local_interface"] = nullptr;
        return object;
    };
}
