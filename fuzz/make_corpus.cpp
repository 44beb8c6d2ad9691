// Writes the seed corpus of the fuzz targets from the project's own message
// builders: requests as the library lays them out, replies as the simulator
// answers them, and the application's dialog templates. Run once when the
// formats change; its output is kept under fuzz/corpus/<target>/.
//
//   fuzz_make_corpus OUTPUT_DIR DIALOG_TEMPLATE_DIR
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#include "commands.h"
#include "devices.h"
#include "sim_setups.h"
#include "support.h"

using namespace orvo;
using fuzzsupport::SimSetup;

namespace {

namespace fs = std::filesystem;

// Root of the corpus, set by main from its first argument before any Write; each seed goes to
// gOutput/target/name.
fs::path gOutput;
// Counts the seeds Write stored, for the closing message; a failed write does not count.
int gWritten = 0;

// Stores data as gOutput/target/name, replacing any file of that name, and returns false after
// printing the path when it could not be written.
bool Write(const std::string &target, const std::string &name, const sim::Bytes &data) {
    const fs::path directory = gOutput / target;
    std::error_code error;
    // The error is left in error and not checked: a directory that could not be made shows up as
    // the stream below failing to open.
    fs::create_directories(directory, error);
    std::ofstream out(directory / name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(data.data()), static_cast<std::streamsize>(data.size()));
    if (!out) {
        std::fprintf(stderr, "make_corpus: cannot write %s/%s\n", target.c_str(), name.c_str());
        return false;
    }
    ++gWritten;
    return true;
}

// BROADCAST_MAC gives the search seed, a device's address the query for that device; the request
// always has DISCOVERY_REQUEST_SIZE bytes.
sim::Bytes DiscoveryRequest(const uint8_t *targetMac) {
    sim::Bytes request(DISCOVERY_REQUEST_SIZE);
    BuildDiscoveryRequest(fuzzsupport::AppContext(), targetMac, request.data());
    return request;
}

sim::Bytes CommandRequest(const CommandSpec &command, const uint8_t *mac, const char *password,
                          const sim::Config *challenger = nullptr) {
    // Zero-initialised, so without a challenger, or with one that has no challenge, the request is
    // built with an empty challenge record; otherwise the setup's fixed challenge is copied in
    // with length CHALLENGE_LENGTH.
    ChallengeRecord challenge{};
    if (challenger != nullptr && challenger->challenge) {
        challenge.challengeLength = CHALLENGE_LENGTH;
        std::copy(challenger->challenge->begin(), challenger->challenge->end(), challenge.challenge);
    }
    // Built into a buffer of COMMAND_REQUEST_CAPACITY bytes and cut to the length the builder
    // reports; a failing build ends the whole run with status 1.
    sim::Bytes request(COMMAND_REQUEST_CAPACITY);
    size_t length = 0;
    if (BuildCommandRequest(fuzzsupport::AppContext(), &command, mac, &challenge, password, request.data(), &length) !=
        0) {
        std::fprintf(stderr, "make_corpus: cannot build a command request\n");
        std::exit(1);
    }
    request.resize(length);
    return request;
}

// The first reply of devices set up as config to the request.
sim::Bytes FirstReply(const sim::Config &config, const sim::Bytes &request) {
    // A fresh device set per call, so every reply comes from devices in the setup's starting
    // state, unaffected by earlier requests.
    sim::DeviceSet devices(config, fuzzsupport::kSimulatorInterface);
    std::vector<sim::Outgoing> replies;
    devices.Handle(request.data(), request.size(), 0, replies);
    // Only the first reply is kept, so under kSimTalkative, which repeats its replies, the repeats
    // are dropped; no reply at all ends the run with status 1.
    if (replies.empty()) {
        std::fprintf(stderr, "make_corpus: the simulator did not answer\n");
        std::exit(1);
    }
    return replies.front().data;
}

// Prefixes the request with the setup's number, the byte by which the simulator target picks its
// setup: a request of n bytes becomes n + 1, with the setup at index 0.
sim::Bytes WithSetup(SimSetup setup, const sim::Bytes &request) {
    sim::Bytes input(request.size() + 1);
    input[0] = static_cast<uint8_t>(setup);
    std::copy(request.begin(), request.end(), input.begin() + 1);
    return input;
}

// Indexes the shared table by the enum value; the reference stays valid for the life of the
// process.
const sim::Config &Setup(SimSetup setup) {
    return fuzzsupport::SimSetups()[setup];
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s OUTPUT_DIR DIALOG_TEMPLATE_DIR\n", argv[0]);
        return 2;
    }
    gOutput = argv[1];
    const fs::path dialogs = argv[2];
    const uint8_t *device = fuzzsupport::kDeviceMac;
    // Differs from kDeviceMac only in its last byte, for seeds that must address a device other
    // than the default one.
    const uint8_t secondDevice[6] = {0x02, 0x4F, 0x0A, 0x4D, 0x01, 0x03};
    const sim::Bytes search = DiscoveryRequest(BROADCAST_MAC);
    const sim::Bytes query = DiscoveryRequest(device);
    const CommandSpec reboot = RebootCommand();
    const CommandSpec setNetwork = SetNetworkCommand(0x0B4D010A, 0x00FFFFFF, 0x014D010A);  // network order
    const CommandSpec setDhcp = SetDhcpCommand(1);
    // Collected with &= so that a failed write does not stop the rest: every seed that can be
    // written is, and each failure is reported.
    bool ok = true;

    // Discovery replies as a search receives them.
    ok &= Write("receive_search", "plain", FirstReply(Setup(fuzzsupport::kSimPlain), search));
    ok &= Write("receive_search", "challenge", FirstReply(Setup(fuzzsupport::kSimChallenged), search));
    ok &= Write("receive_search", "every-element", FirstReply(Setup(fuzzsupport::kSimTalkative), search));
    ok &= Write("receive_search", "padded-to-1456", FirstReply(Setup(fuzzsupport::kSimPadded), search));
    // Each variant starts again from a copy of kSimPlain, so a seed differs from the plain setup
    // only in the one field changed just before it.
    sim::Config variant = Setup(fuzzsupport::kSimPlain);
    variant.discovery.malformed = true;
    ok &= Write("receive_search", "malformed-address", FirstReply(variant, search));
    variant = Setup(fuzzsupport::kSimPlain);
    variant.discovery.magic = MAGIC_ZOKU;
    ok &= Write("receive_search", "other-family", FirstReply(variant, search));
    variant = Setup(fuzzsupport::kSimPlain);
    variant.discovery.type = MSG_REBOOT_REPLY;
    ok &= Write("receive_search", "other-type", FirstReply(variant, search));
    variant = Setup(fuzzsupport::kSimPlain);
    variant.omit = {1};
    ok &= Write("receive_search", "without-mac", FirstReply(variant, search));

    // Discovery replies as a query for the first device receives them.
    ok &= Write("receive_query", "wanted-device", FirstReply(Setup(fuzzsupport::kSimPlain), query));
    ok &= Write("receive_query", "other-device",
                FirstReply(Setup(fuzzsupport::kSimSeveral), DiscoveryRequest(secondDevice)));
    ok &= Write("receive_query", "wanted-device-challenge", FirstReply(Setup(fuzzsupport::kSimChallenged), query));

    // Command replies: accepted, refused, failed, for each command.
    ok &= Write("command_reply", "reboot-done",
                FirstReply(Setup(fuzzsupport::kSimPlain), CommandRequest(reboot, device, "")));
    // Built with kSimChallengedPassword and that setup's fixed challenge, since commands under
    // kSimChallenged carry a digest.
    ok &= Write("command_reply", "set-network-done",
                FirstReply(Setup(fuzzsupport::kSimChallenged),
                           CommandRequest(setNetwork, device, fuzzsupport::kSimChallengedPassword,
                                          &Setup(fuzzsupport::kSimChallenged))));
    // kSimSeveral's password is kSimPassword, so the password "wrong" gives the refused seed.
    ok &= Write("command_reply", "set-dhcp-refused",
                FirstReply(Setup(fuzzsupport::kSimSeveral), CommandRequest(setDhcp, device, "wrong")));
    // kSimTalkative sets commandResult 3 with a code and a message, which gives the failed seed.
    ok &= Write("command_reply", "set-dhcp-failed",
                FirstReply(Setup(fuzzsupport::kSimTalkative), CommandRequest(setDhcp, device, "")));
    ok &= Write("command_reply", "reboot-padded",
                FirstReply(Setup(fuzzsupport::kSimPadded), CommandRequest(reboot, device, "")));

    // Requests, each under the setup it was made for.
    ok &= Write("simulator_request", "plain-search", WithSetup(fuzzsupport::kSimPlain, search));
    ok &= Write("simulator_request", "plain-query", WithSetup(fuzzsupport::kSimPlain, query));
    ok &= Write("simulator_request", "plain-reboot",
                WithSetup(fuzzsupport::kSimPlain, CommandRequest(reboot, device, "")));
    // Sent with kSimPassword, the password kSimSeveral is set up with, and to secondDevice rather
    // than kDeviceMac.
    ok &=
        Write("simulator_request", "several-set-network",
              WithSetup(fuzzsupport::kSimSeveral, CommandRequest(setNetwork, secondDevice, fuzzsupport::kSimPassword)));
    ok &= Write("simulator_request", "several-set-dhcp-refused",
                WithSetup(fuzzsupport::kSimSeveral, CommandRequest(setDhcp, device, "wrong")));
    ok &=
        Write("simulator_request", "challenged-reboot-digest",
              WithSetup(fuzzsupport::kSimChallenged, CommandRequest(reboot, device, fuzzsupport::kSimChallengedPassword,
                                                                    &Setup(fuzzsupport::kSimChallenged))));
    ok &= Write(
        "simulator_request", "challenged-set-dhcp-digest",
        WithSetup(fuzzsupport::kSimChallenged, CommandRequest(setDhcp, device, fuzzsupport::kSimChallengedPassword,
                                                              &Setup(fuzzsupport::kSimChallenged))));
    ok &= Write("simulator_request", "talkative-search", WithSetup(fuzzsupport::kSimTalkative, search));
    ok &= Write("simulator_request", "padded-reboot",
                WithSetup(fuzzsupport::kSimPadded, CommandRequest(reboot, device, "")));
    // Only the request is stored: kSimWithdrawn answers searches only, so FirstReply on this query
    // would end the run.
    ok &= Write("simulator_request", "withdrawn-query", WithSetup(fuzzsupport::kSimWithdrawn, query));

    // Plans for orvo apply: an export of orvo search, every column with
    // quotes and line ends of every kind, addresses no device may take, and
    // a password map.
    const auto planText = [](const char *plan) {
        // The plan's bytes up to its first NUL, without the terminator, so a plan text cannot hold
        // a NUL byte.
        return sim::Bytes(plan, plan + std::char_traits<char>::length(plan));
    };
    ok &=
        Write("plan_file", "search-export",
              planText("ip,mac,product,dhcp,subnet_mask,gateway,local_address\r\n"
                       "10.77.1.2,02:4f:0a:4d:01:02,Camera 1,false,255.255.255.0,10.77.1.254,10.77.1.1\r\n"
                       "10.77.1.3,02:4f:0a:4d:01:03,\"Door, \"\"north\"\"\",true,255.255.255.0,0.0.0.0,10.77.1.1\r\n"));
    // Besides every column, it has a quoted field holding an LF, MAC addresses written three ways,
    // an empty line and a non-ASCII field.
    ok &= Write("plan_file", "every-column",
                planText("\xef\xbb\xbfsite,comment,mac,ip,subnet_mask,gateway,dhcp,reboot,product,current_ip\n"
                         "north,\"two\nlines\",02-4F-0A-4D-01-02,10.77.1.20,255.255.255.0,10.77.1.1,off,yes,Camera 1,"
                         "10.77.1.2\n"
                         "north,,024f0a4d0103,,,,on,no,,\n\n"
                         "south,\u00e9t\u00e9,02:4f:0a:4d:01:04,10.77.1.0,255.255.255.0,,,,,\n"));
    // Columns not among those of every-column, and a quoted field that opens in the first row and
    // runs on across the line ends after it.
    ok &= Write("plan_file", "problems",
                planText("mac,gatway,password\r\n02:4f:0a:4d:01:02,\"open\r\n01:00:5e:00:00:01,x\"y,\r\n"));
    ok &= Write("plan_file", "password-map", planText("mac,password\r\n02:4f:0a:4d:01:02,\"a,\"\"b\"\r\n"));
    // Lines ended by CR alone, with a CR inside a quoted field.
    ok &= Write("plan_file", "cr-line-ends",
                planText("mac,ip,subnet_mask,gateway,comment\r02:4f:0a:4d:01:02,10.77.1.20,,10.77.1.20,\"a\rb\"\r"
                         "02:4f:0a:4d:01:03,127.0.0.2,255.0.0.0,,\r"));

    // The application's dialog templates.
    std::error_code error;
    // A directory that cannot be opened leaves error set and the loop empty; the failure is
    // reported at the end with the others.
    for (const fs::directory_entry &entry : fs::directory_iterator(dialogs, error)) {
        // Only .json files become seeds, each named by its file name without the extension: x.json
        // becomes dialog_template/x.
        if (entry.path().extension() != ".json") {
            continue;
        }
        std::ifstream in(entry.path(), std::ios::binary);
        const sim::Bytes text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        ok &= Write("dialog_template", entry.path().stem().string(), text);
    }
    // Seeds already written stay on disk when the run fails.
    if (error || !ok) {
        std::fprintf(stderr, "make_corpus: failed\n");
        return 1;
    }
    std::printf("make_corpus: %d files written under %s\n", gWritten, gOutput.c_str());
    return 0;
}
