"""Filters of the orvo role: the merged fleet report and the CSV files it writes."""

import csv
import io
import json

from ansible.utils.unsafe_proxy import wrap_var

# The columns of `orvo search --format csv`, in its order.
SEARCH_COLUMNS = ["ip", "mac", "product", "dhcp", "subnet_mask", "gateway", "local_address"]


def _cell(value):
    if value is None:
        return ""
    if isinstance(value, bool):
        return "true" if value else "false"
    return str(value)


def _guarded(text):
    """A cell of fleet.csv as orvo writes CSV: a leading "'" when a spreadsheet would take it for a formula.

    orvo apply reads the "'" back off the product and the comment; the
    password map never gets one.
    """
    start = text.lstrip("'")
    return "'" + text if start[:1] and start[0] in "=+-@\t\r" else text


def _csv_text(header, rows):
    out = io.StringIO(newline="")
    writer = csv.writer(out, lineterminator="\r\n")
    writer.writerow(header)
    writer.writerows(rows)
    return out.getvalue()


def orvo_devices_from_json(text):
    """The devices of `orvo search --format json`, every text marked unsafe.

    Device texts come from the network: a product name holding "{{ ... }}"
    must stay text and never be templated when the fact is read.
    """
    devices = json.loads(text) if text.strip() else []
    if not isinstance(devices, list):
        raise ValueError("orvo search did not print a JSON list")
    return wrap_var(devices)


def orvo_fleet_report(hostvars, hosts, answered):
    """The fleet report: every host of the play with its devices.

    hosts are all hosts of the play, answered those whose search ran (the
    others are listed with "status": "failed"). A hardware address seen at
    two sites and an IPv4 address held by two devices of one site are
    flagged on the devices and listed under "mac_at_several_sites" and
    "shared_addresses".
    """
    answered = set(answered)
    report = {"hosts": {}, "mac_at_several_sites": [], "shared_addresses": []}
    sites_of_mac = {}
    for host in hosts:
        if host not in answered:
            report["hosts"][host] = {"status": "failed", "devices": []}
            continue
        devices = [dict(device) for device in hostvars[host].get("orvo_devices", [])]
        for device in devices:
            device["flags"] = []
        report["hosts"][host] = {"status": "ok" if devices else "no-devices", "devices": devices}
        holders = {}
        for device in devices:
            sites_of_mac.setdefault(device["mac"], []).append(host)
            if device.get("ip"):
                holders.setdefault(device["ip"], []).append(device)
        for ip, held in sorted(holders.items()):
            if len(held) > 1:
                report["shared_addresses"].append({"host": host, "ip": ip, "macs": [d["mac"] for d in held]})
                for device in held:
                    device["flags"].append("shared-address")
    for mac, sites in sorted(sites_of_mac.items()):
        if len(set(sites)) > 1:
            report["mac_at_several_sites"].append({"mac": mac, "hosts": sorted(set(sites))})
            for host in set(sites):
                for device in report["hosts"][host]["devices"]:
                    if device["mac"] == mac and "mac-at-several-sites" not in device["flags"]:
                        device["flags"].append("mac-at-several-sites")
    return report


def orvo_fleet_csv(report):
    """The report's devices as one master plan: a site column, then the columns of search --format csv."""
    rows = []
    for host, entry in report["hosts"].items():
        for device in entry["devices"]:
            rows.append([_guarded(str(host))] + [_guarded(_cell(device.get(column))) for column in SEARCH_COLUMNS])
    return _csv_text(["site"] + SEARCH_COLUMNS, rows)


def orvo_password_map_csv(passwords):
    """A mapping of hardware address to password as the file of orvo apply --password-map."""
    return _csv_text(["mac", "password"], sorted((str(mac), str(password)) for mac, password in passwords.items()))


# orvo apply's exit statuses, as a failed run's summary names them.
APPLY_EXIT_STATUSES = {
    1: "a device refused a command or did not take its values",
    2: "invalid plan or options, or a conflict; nothing was sent",
    3: "a device did not answer",
    4: "local failure",
    130: "interrupted",
}
# Statuses of a row that went as planned; the summary lists the others.
APPLY_PLAIN_STATUSES = ("unchanged", "to-change", "changed")
# Device values as the apply report names them, in the order they are shown.
APPLY_FIELDS = ("ip", "subnet_mask", "gateway", "dhcp")
SUMMARY_DEVICES = 5
SUMMARY_TEXT = 200


def _short(text, limit=SUMMARY_TEXT):
    text = " ".join(str(text).split())
    return text if len(text) <= limit else text[:limit - 3] + "..."


def _apply_report(stdout):
    try:
        report = json.loads(stdout) if stdout and stdout.strip() else None
    except ValueError:
        return None
    return report if isinstance(report, dict) else None


def orvo_apply_failure(result, report_path=""):
    """A failed orvo apply in one short line: the exit status, the devices by status, the first devices with messages.

    result is the registered result of the command; report_path where the
    whole report is kept on the controller (empty: not kept).
    """
    rc = result.get("rc")
    lines = ["orvo apply failed with exit status %s (%s)" % (rc, APPLY_EXIT_STATUSES.get(rc, "unknown status"))]
    report = _apply_report(result.get("stdout", ""))
    if report is None:
        # No report: the plan was refused before any device, or orvo did not run.
        said = result.get("stderr") or result.get("msg") or ""
        lines += [_short(line) for line in str(said).strip().splitlines()[:SUMMARY_DEVICES]]
        return "; ".join(lines)
    counts = [(status, count) for status, count in report.get("summary", {}).items() if count]
    lines.append("devices: " + (", ".join("%s %s" % (count, status) for status, count in counts) or "none"))
    troubled = [d for d in report.get("devices", [])
                if d.get("status") not in APPLY_PLAIN_STATUSES and (d.get("message") or d.get("status") != "skipped")]
    for device in troubled[:SUMMARY_DEVICES]:
        before = device.get("before") or {}
        where = " (%s)" % before["ip"] if before.get("ip") else ""
        lines.append("%s%s %s: %s" % (device.get("mac"), where, device.get("status"),
                                        _short(device.get("message") or "no message")))
    if len(troubled) > SUMMARY_DEVICES:
        lines.append("and %d more" % (len(troubled) - SUMMARY_DEVICES))
    if report_path:
        lines.append("the whole report: " + report_path)
    return "; ".join(lines)


def _value(value):
    if isinstance(value, bool):
        return "true" if value else "false"
    return "-" if value is None or value == "" else str(value)


def orvo_apply_changes(stdout):
    """Each device the plan changes, with its current and wanted values, one line each."""
    report = _apply_report(stdout)
    if report is None:
        return []
    lines = []
    for device in report.get("devices", []):
        before = device.get("before") or {}
        wanted = device.get("wanted") or {}
        changes = ["%s %s -> %s" % (field, _value(before.get(field)), _value(wanted[field]))
                   for field in APPLY_FIELDS if field in wanted and before.get(field) != wanted[field]]
        if changes:
            lines.append("%s %s: %s" % (device.get("mac"), device.get("status"), ", ".join(changes)))
    return lines


class FilterModule:
    def filters(self):
        return {
            "orvo_devices_from_json": orvo_devices_from_json,
            "orvo_fleet_report": orvo_fleet_report,
            "orvo_fleet_csv": orvo_fleet_csv,
            "orvo_password_map_csv": orvo_password_map_csv,
            "orvo_apply_failure": orvo_apply_failure,
            "orvo_apply_changes": orvo_apply_changes,
        }
