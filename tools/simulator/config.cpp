/*
 * Turns the simulator's command line, and any option files it names, into a Config. ParseArguments
 * hands the arguments to ParseArgumentsInto, which builds a table mapping each option name to an
 * Option whose lambda writes one Config field by reference. It then walks the arguments, taking
 * each value from "--name=value" or from the next argument. --config is handled outside the table:
 * ReadConfigFile turns the file's lines into arguments and parses them with the same function one
 * level deeper, into the same Config, so options take effect in the order met and a later one
 * overwrites an earlier one's field. --help stops parsing at once and leaves any fields already
 * set.
 */
#include "config.h"

#include "text.h"

#include <cctype>
#include <charconv>
#include <fstream>
#include <functional>
#include <map>
#include <set>

namespace sim {

// Shown for --help; nothing in this file prints it, since ParseArguments only reports
// ParseStatus::Help.
const char *UsageText() {
    return R"(Usage: orvo-simulator [OPTION...]

Plays one or more devices that speak the Orvo discovery protocol on one
network interface: joins the group 224.0.5.128 on port 2362, answers discovery
requests for ff:ff:ff:ff:ff:ff or for a device's own hardware address with a
discovery reply, and carries out the reboot, set-network and set-DHCP commands.
Prints "ready" once it listens; stops on SIGTERM or SIGINT. Run it only inside
a private network namespace (see tools/lab/lab.sh).

Network:
  --interface IF         interface to listen on (default: the only interface
                         that is up, loopback aside)
  --magic WORD           four-letter protocol magic of the family (default RENX)

Devices (device n, counted from 0, has the first MAC + n and address + n):
  --count N              number of devices (default 1, at most 100000)
  --mac MAC              hardware address of the first device (default
                         02:4f and the four bytes of the interface address)
  --ip ADDR              IPv4 address reported by the first device (default
                         the interface address)
  --mask ADDR            subnet mask (default 255.255.255.0)
  --gateway ADDR         default gateway (default 0.0.0.0)
  --dhcp N               DHCP mode byte, 1 = on (default 0)
  --product TEXT         product name; "{n}" becomes the device number counted
                         from 1 (default "Orvo Simulated Device")
  --version N            value of element 20 (default 0x0200)
  --guid GUID            value of element 21 (default
                         {BF6DB409-C83D-44A3-A36D-21797D2F73F9})
  --challenge HEX|random offer a 14-byte challenge (element 23): fixed, or a
                         fresh random one in every reply; commands must then
                         carry the MD5 digest over the last challenge sent
  --password TEXT        device password (default empty)
  --element TYPE:HEX     add element TYPE with value HEX (repeatable)
  --omit TYPE[,TYPE...]  leave out standard elements (1 2 3 11 16 13 23 20 21)

Commands:
  --reboot-time MS       silence after a reboot (default 5000)
  --command-result N     result of an accepted command (default 0)
  --command-code N       error code of an accepted command (default 0)
  --command-message TEXT message of an accepted command (default "Success")
  --refuse-result N      result for a wrong password (default 1)
  --refuse-code N        error code for a wrong password (default 1)
  --refuse-message TEXT  message for a wrong password (default "Invalid password")
  --ignore-commands      never answer commands (queries are still answered)
  --commands-without-effect
                         accept commands and answer them as done, but change
                         nothing (the device keeps reporting what it did)
  --silent-after-command a device answers nothing more once it has accepted
                         a command (the command's own answer still leaves)

Misbehaviour of discovery replies (the same options with the prefix
"command-", e.g. --command-delay, shape the replies to commands):
  --delay MS             wait before replying
  --repeat N             send every reply N times (2 = reply twice)
  --reply-magic WORD     use another magic in the reply header
  --reply-type N         use another message type in the reply header
  --reply-mac MAC        report this hardware address in element 1
  --malformed            end every reply with element 2 of length 5
  --size N               pad every reply to exactly N bytes with unknown
                         elements of type 200
Other misbehaviour:
  --silent               answer nothing
  --broadcast-only       answer only requests for ff:ff:ff:ff:ff:ff
  --raw-reply HEX        answer each request with exactly these bytes instead
                         (repeatable: the datagrams are sent in order)

Other:
  --config FILE          read options from FILE, one per line as on the command
                         line but without "--" ("product Camera 2"); lines
                         starting with '#' are comments
  --log FILE             append every datagram received to FILE, one line each:
                         time, interface, sender, bytes in hex
  --verbose              report requests and commands on standard error
  --allow-host-network   run even in the machine's own network namespace, or
                         where it cannot tell (refused otherwise, so that
                         tests never reach a real network by mistake)
  --help                 show this text

MAC: six hex bytes, separated by ':' or '-' or not at all. HEX: hex digits,
optionally separated by spaces or ':'. Numbers may be given in hex with 0x.
)";
}

namespace {

// Accepts decimal, or hex after "0x" or "0X". It fails on empty text, a sign, a space, any
// trailing character, more than 64 bits, or a value above max; the minimum is left to the caller.
// Example: "0x1F" gives 31, while "0x" alone is read as decimal and fails at the 'x'.
bool ParseUnsigned(const std::string &text, uint64_t max, uint64_t &out) {
    if (text.empty())
        return false;
    const char *begin = text.data();
    const char *end = text.data() + text.size();
    int base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        begin += 2;
        base = 16;
    }
    uint64_t value = 0;
    // from_chars reports result_out_of_range when the digits overflow uint64_t and stops ptr short
    // of end when anything follows the number, so this one test rejects both.
    auto [ptr, ec] = std::from_chars(begin, end, value, base);
    if (ec != std::errc() || ptr != end || value > max)
        return false;
    out = value;
    return true;
}

// Narrows an already checked value to T; max must fit in T for the cast to keep the value.
template <typename T>
bool ParseNumber(const std::string &text, uint64_t max, T &out) {
    uint64_t value = 0;
    if (!ParseUnsigned(text, max, value))
        return false;
    out = static_cast<T>(value);
    return true;
}

// takesValue decides whether the parser consumes "=value" or the next argument. apply writes a
// Config field captured by reference and, on rejection, fills the error text and leaves the field
// unchanged.
struct Option {
    bool takesValue;
    std::function<bool(const std::string &value, std::string &error)> apply;
};

// The value type of a field that may also be an optional.
template <typename T>
struct ValueOf {
    using type = T;
};
// Lets Number cast to an optional's contained type, so assigning the result engages the optional.
template <typename T>
struct ValueOf<std::optional<T>> {
    using type = T;
};

// An on/off option: naming it turns the field on.
Option Flag(bool &field) {
    // Takes no value: the parser rejects "--name=value" for it, and naming it twice has the same
    // effect as once.
    return {false, [&field](const std::string &, std::string &) {
                field = true;
                return true;
            }};
}

// A number from min to max; message says what was expected.
template <typename T>
Option Number(T &field, uint64_t min, uint64_t max, std::string message) {
    // message replaces any parse detail, so non-numeric, too large and too small values all report
    // the same text. min is checked after parsing: --repeat 0 parses but fails the minimum of 1.
    return {true, [&field, min, max, message = std::move(message)](const std::string &v, std::string &e) {
                uint64_t value = 0;
                if (!ParseUnsigned(v, max, value) || value < min) {
                    e = message;
                    return false;
                }
                field = static_cast<typename ValueOf<T>::type>(value);
                return true;
            }};
}

// A valid MAC overwrites any earlier --mac; a rejected one leaves the field as it was.
Option MacOption(std::optional<Mac> &field) {
    return {true, [&field](const std::string &v, std::string &e) {
                Mac mac{};
                if (!ParseMac(v, mac)) {
                    e = "a MAC is six hex bytes, e.g. 02:00:00:00:00:01";
                    return false;
                }
                field = mac;
                return true;
            }};
}

// Templated so that one check fills both plain and optional address fields with the uint32_t from
// ParseIpv4.
template <typename T>
Option Address(T &field) {
    return {true, [&field](const std::string &v, std::string &e) {
                uint32_t address = 0;
                if (!ParseIpv4(v, address)) {
                    e = "'" + v + "' is not an IPv4 address";
                    return false;
                }
                field = address;
                return true;
            }};
}

// Options shaping one kind of reply; registered twice, with and without the
// "command-" prefix.
void AddShapeOptions(std::map<std::string, Option> &table, const std::string &prefix, ReplyShape &shape) {
    // Every option writes the shape it was given, so discovery and command replies share this code
    // but not state. Example: with the prefix "command-", --command-repeat 2 sets
    // config.command.repeat to 2.
    table[prefix + "delay"] = Number(shape.delayMs, 0, 3600000, "a delay is a number of milliseconds up to 3600000");
    table[prefix + "repeat"] = Number(shape.repeat, 1, 1000, "repeat takes a number from 1 to 1000");
    table[prefix + "reply-magic"] = {true, [&shape](const std::string &v, std::string &e) {
                                         uint32_t magic = 0;
                                         if (!ParseMagic(v, magic)) {
                                             e = "a magic is four letters, e.g. ZOKU";
                                             return false;
                                         }
                                         shape.magic = magic;
                                         return true;
                                     }};
    table[prefix + "reply-type"] = Number(shape.type, 0, 65535, "a message type is a number from 0 to 65535");
    table[prefix + "reply-mac"] = MacOption(shape.mac);
    table[prefix + "malformed"] = Flag(shape.malformed);
    // 65507 is the largest UDP payload IPv4 allows.
    table[prefix + "size"] = Number(shape.size, 8, 65507, "a datagram size is a number from 8 to 65507");
}

// Declared ahead because it and ReadConfigFile call each other.
bool ParseArgumentsInto(const std::vector<std::string> &args, Config &config, std::string &error, int depth,
                        bool &help);

// depth counts the option files above this one. The command line parses at 0 and each file's lines
// one level deeper, so a file read at depth 5 is refused, which also ends a file that names
// itself.
bool ReadConfigFile(const std::string &path, Config &config, std::string &error, int depth, bool &help) {
    if (depth > 4) {
        error = "option files nest too deeply: " + path;
        return false;
    }
    std::ifstream in(path);
    if (!in) {
        error = "cannot read option file " + path;
        return false;
    }
    std::vector<std::string> args;
    std::string line;
    int number = 0;
    // Each line that is not blank and not a '#' comment becomes "--name" and, if anything follows
    // the first space or tab, one more argument holding the rest of the line with its inner
    // spaces. Example: "product Camera 2" gives "--product" and "Camera 2".
    while (std::getline(in, line)) {
        ++number;
        // Trimming '\r' lets CRLF files parse like LF ones; '#' marks a comment only as the first
        // non-blank character.
        size_t start = line.find_first_not_of(" \t\r");
        if (start == std::string::npos || line[start] == '#')
            continue;
        size_t end = line.find_last_not_of(" \t\r");
        line = line.substr(start, end - start + 1);
        size_t space = line.find_first_of(" \t");
        std::string name = line.substr(0, space);
        // A leading "--" is optional in files, and "name=value" works too, since the parser splits
        // at '=' afterwards.
        if (name.rfind("--", 0) == 0)
            name = name.substr(2);
        args.push_back("--" + name);
        if (space != std::string::npos) {
            size_t value = line.find_first_not_of(" \t", space);
            args.push_back(line.substr(value));
        }
    }
    std::string inner;
    // The same Config is filled, so a file's options land between those before and after --config;
    // any error gains the file's path as a prefix.
    if (!ParseArgumentsInto(args, config, inner, depth + 1, help)) {
        error = path + ": " + inner;
        return false;
    }
    return true;
}

bool ParseArgumentsInto(const std::vector<std::string> &args, Config &config, std::string &error, int depth,
                        bool &help) {
    // The table is rebuilt on every call, nested files included. Each entry captures a field of
    // config by reference, so the table must not outlive this call.
    std::map<std::string, Option> table;
    auto number8 = [](uint8_t &field, const char *what) {
        return Number(field, 0, 255, std::string(what) + " is a number from 0 to 255");
    };
    auto text = [](std::string &field, const char *what) {
        // The limit counts bytes, not characters.
        return Option{true, [&field, what](const std::string &v, std::string &e) {
                          if (v.size() <= 255) {
                              field = v;
                              return true;
                          }
                          e = std::string(what) + " is at most 255 bytes long";
                          return false;
                      }};
    };
    table["interface"] = {true, [&config](const std::string &v, std::string &e) {
                              if (!v.empty() && v.size() < 16) {
                                  config.interface = v;
                                  return true;
                              }
                              e = "an interface name has 1 to 15 characters";
                              return false;
                          }};
    table["magic"] = {true, [&config](const std::string &v, std::string &e) {
                          if (ParseMagic(v, config.magic))
                              return true;
                          e = "a magic is four letters, e.g. RENX";
                          return false;
                      }};
    table["count"] = Number(config.count, 1, 100000, "count takes a number from 1 to 100000");
    table["mac"] = MacOption(config.mac);
    table["ip"] = Address(config.ip);
    table["mask"] = Address(config.mask);
    table["gateway"] = Address(config.gateway);
    table["dhcp"] = number8(config.dhcp, "the DHCP mode");
    table["product"] = text(config.product, "the product name");
    table["version"] = Number(config.version, 0, 65535, "the version is a number from 0 to 65535");
    // Every '{', '}' and '-' is dropped wherever it stands, so any grouping of the digits passes;
    // ParseHex must then yield exactly 16 bytes, copied into guid in order.
    table["guid"] = {true, [&config](const std::string &v, std::string &e) {
                         std::string digits;
                         for (char c : v)
                             if (c != '{' && c != '}' && c != '-')
                                 digits += c;
                         Bytes bytes;
                         if (!ParseHex(digits, bytes) || bytes.size() != 16) {
                             e = "a GUID is 32 hex digits, e.g. {BF6DB409-C83D-44A3-A36D-21797D2F73F9}";
                             return false;
                         }
                         std::copy(bytes.begin(), bytes.end(), config.guid.begin());
                         return true;
                     }};
    // Both forms engage config.challenge, and a fixed value clears challengeRandom, so the last
    // --challenge decides.
    table["challenge"] = {true, [&config](const std::string &v, std::string &e) {
                              if (v == "random") {
                                  config.challengeRandom = true;
                                  config.challenge.emplace();
                                  return true;
                              }
                              Bytes bytes;
                              if (!ParseHex(v, bytes) || bytes.size() != 14) {
                                  e = "a challenge is 14 hex bytes or \"random\"";
                                  return false;
                              }
                              config.challengeRandom = false;
                              config.challenge.emplace();
                              std::copy(bytes.begin(), bytes.end(), config.challenge->begin());
                              return true;
                          }};
    // Any text, the empty string included, is taken as the password.
    table["password"] = {true, [&config](const std::string &v, std::string &) {
                             config.password = v;
                             return true;
                         }};
    // The split is at the first ':', so HEX may contain ':' separators, and TYPE may be hex with
    // 0x. Each use appends an element; none is replaced.
    table["element"] = {true, [&config](const std::string &v, std::string &e) {
                            size_t colon = v.find(':');
                            Element element;
                            if (colon == std::string::npos || !ParseNumber(v.substr(0, colon), 255, element.type) ||
                                !ParseHex(v.substr(colon + 1), element.value) || element.value.size() > 255) {
                                e = "an element is TYPE:HEX with a type up to 255 and at most 255 bytes, e.g. 24:0102";
                                return false;
                            }
                            config.elements.push_back(std::move(element));
                            return true;
                        }};
    // An empty item, as in "1,,2" or after a trailing comma, fails ParseNumber. Types appended
    // before a bad item stay in omit, but the whole parse then fails. Example: "1,23" appends 1,
    // then 23.
    table["omit"] = {true, [&config](const std::string &v, std::string &e) {
                         static const std::set<int> standard{1, 2, 3, 11, 13, 16, 20, 21, 23};
                         size_t start = 0;
                         // start equals the size after a trailing comma, so the empty last item is
                         // still checked.
                         while (start <= v.size()) {
                             size_t comma = v.find(',', start);
                             std::string item =
                                 v.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
                             uint8_t type = 0;
                             if (!ParseNumber(item, 255, type) || standard.count(type) == 0) {
                                 e = "omit takes standard element types: 1, 2, 3, 11, 13, 16, 20, 21, 23";
                                 return false;
                             }
                             config.omit.push_back(type);
                             if (comma == std::string::npos)
                                 break;
                             start = comma + 1;
                         }
                         return true;
                     }};
    table["reboot-time"] =
        Number(config.rebootMs, 0, 3600000, "the reboot time is a number of milliseconds up to 3600000");
    table["command-result"] = number8(config.commandResult, "a result");
    table["command-code"] = number8(config.commandCode, "an error code");
    table["command-message"] = text(config.commandMessage, "a message");
    table["refuse-result"] = number8(config.refuseResult, "a result");
    table["refuse-code"] = number8(config.refuseCode, "an error code");
    table["refuse-message"] = text(config.refuseMessage, "a message");
    table["ignore-commands"] = Flag(config.ignoreCommands);
    table["commands-without-effect"] = Flag(config.commandsWithoutEffect);
    table["silent-after-command"] = Flag(config.silentAfterCommand);
    // Registered over distinct names: plain ones shape discovery replies, "command-" ones shape
    // command replies.
    AddShapeOptions(table, "", config.discovery);
    AddShapeOptions(table, "command-", config.command);
    table["silent"] = Flag(config.silent);
    table["broadcast-only"] = Flag(config.broadcastOnly);
    // Each use appends one datagram, kept in the order given.
    table["raw-reply"] = {true, [&config](const std::string &v, std::string &e) {
                              Bytes bytes;
                              if (!ParseHex(v, bytes) || bytes.empty() || bytes.size() > 65507) {
                                  e = "a raw reply is 1 to 65507 hex bytes";
                                  return false;
                              }
                              config.rawReplies.push_back(std::move(bytes));
                              return true;
                          }};
    table["log"] = {true, [&config](const std::string &v, std::string &e) {
                        if (!v.empty()) {
                            config.logFile = v;
                            return true;
                        }
                        e = "the log needs a file name";
                        return false;
                    }};
    table["verbose"] = Flag(config.verbose);

    // Arguments are taken left to right. A value is the text after '=' or the whole next argument,
    // even one that starts with "--", so "--password --verbose" sets the password to "--verbose".
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string &arg = args[i];
        // Help returns at once, even from inside an option file, skipping every later argument and
        // any error it would have raised.
        if (arg == "--help" || arg == "-h") {
            help = true;
            return true;
        }
        // Bare words and a lone "--" are rejected; "-h" is the only short form.
        if (arg.rfind("--", 0) != 0 || arg.size() == 2) {
            error = "unexpected argument '" + arg + "' (see --help)";
            return false;
        }
        std::string name = arg.substr(2);
        std::optional<std::string> value;
        // The split is at the first '=', so a value may contain more '=' characters.
        size_t equals = name.find('=');
        if (equals != std::string::npos) {
            value = name.substr(equals + 1);
            name = name.substr(0, equals);
        }
        // config has no table entry; its file is parsed before the next argument, with this call's
        // depth passed on.
        if (name == "config") {
            if (!value) {
                if (i + 1 >= args.size()) {
                    error = "--config needs a file name";
                    return false;
                }
                value = args[++i];
            }
            if (!ReadConfigFile(*value, config, error, depth, help))
                return false;
            continue;
        }
        auto found = table.find(name);
        if (found == table.end()) {
            error = "unknown option '--" + name + "' (see --help)";
            return false;
        }
        const Option &option = found->second;
        // A flag given "=value" is an error, while a value-taking option written without '='
        // consumes the next argument.
        if (option.takesValue && !value) {
            if (i + 1 >= args.size()) {
                error = "--" + name + " needs a value";
                return false;
            }
            value = args[++i];
        } else if (!option.takesValue && value) {
            error = "--" + name + " takes no value";
            return false;
        }
        std::string why;
        // Flags get an empty string. The error names the option and, when there was one, the
        // quoted value, e.g. "--count '0': count takes a number from 1 to 100000".
        if (!option.apply(value.value_or(std::string()), why)) {
            error = "--" + name + " " + (value ? "'" + *value + "'" : std::string()) + ": " + why;
            return false;
        }
    }
    return true;
}

}  // namespace

// Help wins over Ok when both occur. On Error, fields set before the failing argument keep their
// new values.
ParseStatus ParseArguments(const std::vector<std::string> &args, Config &config, std::string &error) {
    bool help = false;
    if (!ParseArgumentsInto(args, config, error, 0, help))
        return ParseStatus::Error;
    return help ? ParseStatus::Help : ParseStatus::Ok;
}

}  // namespace sim
