/*
 * Runs nft to list the nftables ruleset as JSON, then predicts what the filter chains on a
 * datagram's arrival would do with one datagram. JudgeDatagram collects the filter chains on the
 * input, prerouting and ingress hooks, attaches each rule to its chain, and walks each chain's
 * rules through JudgeRule. JudgeRule evaluates match statements with MatchHolds, LeftValue and
 * ElementHolds in three-valued logic. A part that cannot be evaluated makes a rule Unknown rather
 * than a guess. A blocking place is named only for a definite drop or reject rule, or for a drop
 * policy reached with no deciding rule.
 */
#include "doctor_firewall.h"

#include "record_format.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fnmatch.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <map>
#include <vector>

// The process environment, passed on to the child by posix_spawnp.
extern char **environ;

namespace orvocli {

namespace {

using nlohmann::json;

// Unknown is kept apart from False so that something the evaluator cannot model never counts as
// not matching.
enum class Truth { False, True, Unknown };

// Runs a program without a shell and returns its standard output, or nothing
// when it cannot run, fails, or takes longer than a few seconds.
std::optional<std::string> RunProgram(const std::vector<std::string> &argv, std::string &why) {
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) {
        why = std::string("cannot make a pipe: ") + std::strerror(errno);
        return std::nullopt;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<char *> args;
    for (const auto &arg : argv)
        args.push_back(const_cast<char *>(arg.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    // dup2 in the child clears close-on-exec on the new standard output, while the pipe's own
    // descriptors close at exec.
    const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent closes its write end right away, so read sees end-of-file once the child exits.
    // If the parent kept it open, the loop would only end at the deadline.
    close(pipeFds[1]);
    if (spawned != 0) {
        close(pipeFds[0]);
        why =
            spawned == ENOENT ? argv[0] + " is not installed" : "cannot run " + argv[0] + ": " + std::strerror(spawned);
        return std::nullopt;
    }
    std::string out;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    bool timedOut = false;
    // Reads until end-of-file, an error, or the 5-second deadline, and each poll waits only for
    // the time left. Example: with 120 ms left, poll waits at most 120 ms.
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) {
            timedOut = true;
            break;
        }
        pollfd fd{pipeFds[0], POLLIN, 0};
        if (poll(&fd, 1, static_cast<int>(left)) < 0 && errno != EINTR)
            break;
        char buffer[65536];
        const ssize_t got = read(pipeFds[0], buffer, sizeof buffer);
        if (got < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (got <= 0)
            break;
        out.append(buffer, static_cast<std::size_t>(got));
    }
    close(pipeFds[0]);
    // On a timeout the child is killed and then reaped like any other, and the output read so far
    // is discarded.
    if (timedOut)
        kill(pid, SIGKILL);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A child that exited non-zero or died by a signal is reported as needing root.
    if (timedOut || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        why = argv[0] + " could not list the ruleset" + (timedOut ? " in time" : " (it needs root)");
        return std::nullopt;
    }
    return out;
}

// Non-strings and strings that do not parse as IPv4 give nullopt, which callers turn into Unknown.
std::optional<std::uint32_t> Address(const json &value) {
    if (!value.is_string())
        return std::nullopt;
    return orvofmt::ParseIpv4(value.get<std::string>());
}

// The value a left-hand expression has for the datagram: a number, an
// address (network order, as a number), a name, or nothing when not known.
struct Value {
    enum class Kind { Number, Address, Name, Unknown } kind = Kind::Unknown;
    std::uint64_t number = 0;
    std::string name;
};

// Models only the fields a discovery datagram is judged by. The protocol facts are fixed ("udp",
// "ipv4", "ip") because the datagram is taken to be IPv4 UDP. The interface comes from d, and any
// other expression stays Unknown.
Value LeftValue(const json &left, const ArrivedDatagram &d) {
    Value v;
    if (left.contains("payload") && left["payload"].is_object()) {
        const json &p = left["payload"];
        const std::string protocol = p.value("protocol", "");
        const std::string field = p.value("field", "");
        if (protocol == "udp" && field == "sport") {
            v.kind = Value::Kind::Number;
            v.number = d.sourcePort;
        } else if (protocol == "udp" && field == "dport") {
            v.kind = Value::Kind::Number;
            v.number = d.destinationPort;
        } else if (protocol == "ip" && (field == "saddr" || field == "daddr")) {
            v.kind = Value::Kind::Address;
            v.number = field == "saddr" ? d.source : d.destination;
        } else if (protocol == "ip" && field == "protocol") {
            v.kind = Value::Kind::Name;
            v.name = "udp";
        }
    } else if (left.contains("meta") && left["meta"].is_object()) {
        const std::string key = left["meta"].value("key", "");
        if (key == "iifname") {
            v.kind = Value::Kind::Name;
            v.name = d.interface;
        } else if (key == "iif") {
            v.kind = Value::Kind::Name;
            v.name = d.interface;
        } else if (key == "l4proto") {
            v.kind = Value::Kind::Name;
            v.name = "udp";
        } else if (key == "nfproto" || key == "protocol") {
            v.kind = Value::Kind::Name;
            v.name = key == "nfproto" ? "ipv4" : "ip";
        }
    } else if (left.contains("ct") && left["ct"].is_object() && left["ct"].value("key", "") == "state") {
        // A reply to a request sent to a multicast group matches no
        // connection the tracker knows: it is new.
        v.kind = Value::Kind::Name;
        v.name = "new";
    }
    return v;
}

std::uint32_t HostOrder(std::uint32_t networkOrder) {
    const auto *b = reinterpret_cast<const std::uint8_t *>(&networkOrder);
    return (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) | b[3];
}

// Whether one right-hand element equals (or contains) the value.
Truth ElementHolds(const Value &v, const json &right) {
    if (v.kind == Value::Kind::Number) {
        if (right.is_number_unsigned() || right.is_number_integer())
            return right.get<std::int64_t>() == static_cast<std::int64_t>(v.number) ? Truth::True : Truth::False;
        if (right.is_object() && right.contains("range") && right["range"].is_array() && right["range"].size() == 2 &&
            right["range"][0].is_number() && right["range"][1].is_number()) {
            const auto low = right["range"][0].get<std::int64_t>(), high = right["range"][1].get<std::int64_t>();
            const auto n = static_cast<std::int64_t>(v.number);
            return n >= low && n <= high ? Truth::True : Truth::False;
        }
        return Truth::Unknown;
    }
    if (v.kind == Value::Kind::Address) {
        const std::uint32_t host = HostOrder(static_cast<std::uint32_t>(v.number));
        if (const auto a = Address(right))
            return HostOrder(*a) == host ? Truth::True : Truth::False;
        if (right.is_object() && right.contains("prefix") && right["prefix"].is_object()) {
            const auto a = Address(right["prefix"].value("addr", json()));
            const int length = right["prefix"].value("len", -1);
            if (!a || length < 0 || length > 32)
                return Truth::Unknown;
            const std::uint32_t mask = length == 0 ? 0 : 0xFFFFFFFFu << (32 - length);
            return (HostOrder(*a) & mask) == (host & mask) ? Truth::True : Truth::False;
        }
        if (right.is_object() && right.contains("range") && right["range"].is_array() && right["range"].size() == 2) {
            const auto low = Address(right["range"][0]), high = Address(right["range"][1]);
            if (!low || !high)
                return Truth::Unknown;
            return host >= HostOrder(*low) && host <= HostOrder(*high) ? Truth::True : Truth::False;
        }
        return Truth::Unknown;
    }
    if (v.kind == Value::Kind::Name) {
        if (right.is_string())
            return fnmatch(right.get<std::string>().c_str(), v.name.c_str(), 0) == 0 ? Truth::True : Truth::False;
        return Truth::Unknown;
    }
    return Truth::Unknown;
}

// Any True wins at once. Otherwise a single Unknown makes the whole result Unknown, and an empty
// list is False. Example: {False, Unknown, False} gives Unknown.
Truth AnyHolds(const Value &v, const json &elements) {
    Truth result = Truth::False;
    for (const json &element : elements) {
        const Truth t = ElementHolds(v, element);
        if (t == Truth::True)
            return Truth::True;
        if (t == Truth::Unknown)
            result = Truth::Unknown;
    }
    return result;
}

// A missing op counts as "==". Operators other than ==, in and != give Unknown, as do a left side
// the datagram has no value for and a match lacking left or right.
Truth MatchHolds(const json &match, const ArrivedDatagram &d) {
    if (!match.is_object() || !match.contains("left") || !match.contains("right"))
        return Truth::Unknown;
    const Value v = LeftValue(match["left"], d);
    if (v.kind == Value::Kind::Unknown)
        return Truth::Unknown;
    const std::string op = match.value("op", "==");
    const json &right = match["right"];
    Truth t = Truth::Unknown;
    // A set object and a bare array are both judged as any-of.
    if (right.is_object() && right.contains("set") && right["set"].is_array())
        t = AnyHolds(v, right["set"]);
    else if (right.is_array())  // flags, as "established,related"
        t = AnyHolds(v, right);
    else
        t = ElementHolds(v, right);
    if (op == "==" || op == "in")
        return t;
    if (op == "!=")
        return t == Truth::Unknown ? t : (t == Truth::True ? Truth::False : Truth::True);
    return Truth::Unknown;
}

// Renders the right side as nft-like text for the report: sets in braces, prefixes as addr/len,
// ranges as low-high. Any shape it does not know becomes "?".
std::string RightText(const json &right) {
    if (right.is_string())
        return right.get<std::string>();
    if (right.is_number())
        return right.dump();
    if (right.is_array()) {
        std::string out;
        for (const json &e : right)
            out += (out.empty() ? "" : ",") + RightText(e);
        return out;
    }
    if (right.is_object() && right.contains("set") && right["set"].is_array()) {
        std::string out;
        for (const json &e : right["set"])
            out += (out.empty() ? "" : ", ") + RightText(e);
        return "{ " + out + " }";
    }
    if (right.is_object() && right.contains("prefix") && right["prefix"].is_object())
        return RightText(right["prefix"].value("addr", json())) + "/" + right["prefix"].value("len", json()).dump();
    if (right.is_object() && right.contains("range") && right["range"].is_array() && right["range"].size() == 2)
        return RightText(right["range"][0]) + "-" + RightText(right["range"][1]);
    return "?";
}

// Example: meta key iifname, op "!=" and right "eth0" give "iifname != eth0". For == and in, the
// operator is left out.
std::string MatchText(const json &match) {
    const json &left = match["left"];
    std::string text;
    if (left.contains("payload"))
        text = left["payload"].value("protocol", "") + " " + left["payload"].value("field", "");
    else if (left.contains("meta"))
        text = left["meta"].value("key", "");
    else if (left.contains("ct"))
        text = "ct " + left["ct"].value("key", "");
    const std::string op = match.value("op", "==");
    if (op != "==" && op != "in")
        text += " " + op;
    return text + " " + RightText(match["right"]);
}

// NoMatch: a match was definitely false. Continue: the rule does not end the chain. Accept or
// Drop: a verdict applies. Unknown: it cannot be told.
enum class Outcome { NoMatch, Continue, Accept, Drop, Unknown };

struct RuleJudgement {
    Outcome outcome = Outcome::NoMatch;
    std::string text;
};

// Walks the statements in order, and each must be an object with exactly one key. The first
// definitely false match ends the rule as NoMatch. Counters, logs and comments are skipped. The
// first verdict stops the walk, and statements after it are not read. text collects the matches
// that held.
RuleJudgement JudgeRule(const json &rule, const ArrivedDatagram &d) {
    RuleJudgement judgement;
    if (!rule.contains("expr") || !rule["expr"].is_array()) {
        judgement.outcome = Outcome::Unknown;
        return judgement;
    }
    bool unknown = false;
    std::optional<std::string> verdict;
    for (const json &statement : rule["expr"]) {
        if (!statement.is_object() || statement.size() != 1) {
            unknown = true;
            continue;
        }
        const std::string kind = statement.begin().key();
        if (kind == "match") {
            const Truth t = MatchHolds(statement["match"], d);
            // Returned even after earlier unknown parts: one definitely false match means the rule
            // cannot apply, whatever those parts were.
            if (t == Truth::False)
                return judgement;  // NoMatch
            if (t == Truth::Unknown)
                unknown = true;
            else
                judgement.text += (judgement.text.empty() ? "" : " ") + MatchText(statement["match"]);
        } else if (kind == "counter" || kind == "log" || kind == "comment") {
            continue;
        } else if (kind == "accept" || kind == "drop" || kind == "reject" || kind == "jump" || kind == "goto" ||
                   kind == "return" || kind == "continue") {
            verdict = kind;
            break;
        } else {
            unknown = true;
        }
    }
    // With unknown parts and a verdict, the rule may or may not decide, so it is Unknown. With
    // unknown parts and no verdict it cannot end the chain, so it is Continue.
    if (unknown) {
        judgement.outcome = verdict ? Outcome::Unknown : Outcome::Continue;
        return judgement;
    }
    // Example text: "iifname eth0 drop". With no verdict, nothing is added.
    judgement.text += (judgement.text.empty() ? "" : " ") + verdict.value_or("");
    if (!verdict || *verdict == "continue")
        judgement.outcome = Outcome::Continue;
    else if (*verdict == "accept")
        judgement.outcome = Outcome::Accept;
    else if (*verdict == "drop" || *verdict == "reject")
        judgement.outcome = Outcome::Drop;
    else
        judgement.outcome = Outcome::Unknown;  // jump, goto, return: not followed
    return judgement;
}

}  // namespace

// json::parse is called with exceptions off, so unreadable output comes back discarded and is
// reported through why instead of throwing.
std::optional<nlohmann::json> ReadNftRuleset(std::string &why) {
    const auto out = RunProgram({"nft", "-j", "list", "ruleset"}, why);
    if (!out)
        return std::nullopt;
    json ruleset = json::parse(*out, nullptr, false);
    if (ruleset.is_discarded() || !ruleset.contains("nftables") || !ruleset["nftables"].is_array()) {
        why = "nft listed a ruleset that cannot be read";
        return std::nullopt;
    }
    return ruleset;
}

// Chains are collected in listing order and keyed by family, table and name. A rule is attached
// only if its chain appeared earlier in the listing. Each chain's rules are then judged in order,
// and the first drop returns Kind::Rule. An accept or Unknown ends that chain and moves to the
// next. A chain with no deciding rule and a drop policy returns Kind::Policy. An Unknown stays in
// the result unless a later chain drops the datagram.
FirewallVerdict JudgeDatagram(const nlohmann::json &ruleset, const ArrivedDatagram &d) {
    FirewallVerdict verdict;
    verdict.kind = FirewallVerdict::Kind::None;
    struct Chain {
        std::string family, table, name, policy;
        std::vector<const json *> rules;
    };
    std::vector<Chain> chains;
    std::map<std::string, std::size_t> byKey;
    const auto key = [](const json &o) {
        // Chains carry "name" and rules carry "chain", so the fallback gives both the same key,
        // for example "inet filter input".
        return o.value("family", "") + " " + o.value("table", "") + " " + o.value("name", o.value("chain", ""));
    };
    for (const json &item : ruleset["nftables"]) {
        if (item.contains("chain")) {
            const json &c = item["chain"];
            const std::string family = c.value("family", ""), hook = c.value("hook", ""), type = c.value("type", "");
            const bool ipFamily = family == "ip" || family == "inet";
            // The arrival hooks are input and prerouting for ip and inet, and ingress for netdev
            // and inet. Only chains of type filter are judged.
            const bool arrival = (ipFamily && (hook == "input" || hook == "prerouting")) ||
                                 ((family == "netdev" || family == "inet") && hook == "ingress");
            if (!arrival || type != "filter")
                continue;
            // A netdev chain bound to devices counts only if its dev, a string or an array, names
            // this datagram's interface. A netdev chain without dev always counts.
            if (family == "netdev" && c.contains("dev")) {
                const json &dev = c["dev"];
                bool ours = dev.is_string() && dev.get<std::string>() == d.interface;
                if (dev.is_array())
                    for (const json &name : dev)
                        ours = ours || (name.is_string() && name.get<std::string>() == d.interface);
                if (!ours)
                    continue;
            }
            byKey[key(c)] = chains.size();
            // A chain without a policy counts as accept.
            chains.push_back({family, c.value("table", ""), c.value("name", ""), c.value("policy", "accept"), {}});
        } else if (item.contains("rule")) {
            const json &r = item["rule"];
            const auto found = byKey.find(key(r));
            if (found != byKey.end())
                chains[found->second].rules.push_back(&r);
        }
    }
    for (const Chain &chain : chains) {
        const std::string where = "table " + chain.family + " " + chain.table + ", chain " + chain.name;
        bool decided = false;
        for (const json *rule : chain.rules) {
            const RuleJudgement judgement = JudgeRule(*rule, d);
            if (judgement.outcome == Outcome::NoMatch || judgement.outcome == Outcome::Continue)
                continue;
            decided = true;
            if (judgement.outcome == Outcome::Drop) {
                verdict.kind = FirewallVerdict::Kind::Rule;
                // A rule without a handle is shown as handle 0.
                verdict.where = where + ", handle " + rule->value("handle", json(0)).dump() + ": " + judgement.text;
                return verdict;
            }
            if (judgement.outcome == Outcome::Unknown)
                verdict.kind = FirewallVerdict::Kind::Unknown;
            break;  // accepted by this chain, or cannot tell
        }
        // decided stays false when every rule of the chain was NoMatch or Continue, so only then
        // does the policy apply.
        if (!decided && chain.policy == "drop") {
            verdict.kind = FirewallVerdict::Kind::Policy;
            verdict.where = where + ": policy drop";
            return verdict;
        }
    }
    return verdict;
}

}  // namespace orvocli
