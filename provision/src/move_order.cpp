#include "move_order.h"

#include "record_format.h"

#include <algorithm>
#include <map>
#include <set>
#include <vector>

namespace provision {

namespace {

// The rows to change and who waits for whom.
struct WaitGraph {
    std::vector<std::size_t> pending;               // the rows to change, in plan order
    std::vector<std::size_t> indegree;              // rows each still waits for
    std::vector<std::vector<std::size_t>> waiters;  // rows that wait for each
};

WaitGraph GraphOf(const LiveCheck &check) {
    WaitGraph graph;
    graph.indegree.assign(check.rows.size(), 0);
    graph.waiters.resize(check.rows.size());
    for (std::size_t i = 0; i < check.rows.size(); ++i) {
        if (check.rows[i].status != RowStatus::ToChange)
            continue;
        graph.pending.push_back(i);
        for (std::size_t before : check.rows[i].waitsFor) {
            ++graph.indegree[i];
            graph.waiters[before].push_back(i);
        }
    }
    return graph;
}

// Plan order, each row once the rows it waits for are placed; what is left
// keeps a nonzero indegree.
std::vector<std::size_t> TopologicalOrder(WaitGraph &graph) {
    std::vector<std::size_t> order;
    std::set<std::size_t> ready;
    for (std::size_t i : graph.pending)
        if (graph.indegree[i] == 0)
            ready.insert(i);
    while (!ready.empty()) {
        const std::size_t i = *ready.begin();
        ready.erase(ready.begin());
        order.push_back(i);
        for (std::size_t after : graph.waiters[i])
            if (--graph.indegree[after] == 0)
                ready.insert(after);
    }
    return order;
}

// Rows left over wait on one another: each cycle is described once, as a
// conflict of the row where the walk from a left-over row comes back.
void DescribeCycles(const WaitGraph &graph, LiveCheck &check) {
    std::set<std::size_t> described;
    for (std::size_t start : graph.pending) {
        if (graph.indegree[start] == 0 || described.count(start) != 0)
            continue;
        std::vector<std::size_t> path;
        std::size_t at = start;
        std::map<std::size_t, std::size_t> seen;
        while (seen.emplace(at, path.size()).second) {
            path.push_back(at);
            const auto &waits = check.rows[at].waitsFor;
            at = *std::find_if(waits.begin(), waits.end(), [&](std::size_t w) { return graph.indegree[w] != 0; });
        }
        if (described.count(at) != 0)
            continue;
        std::string text;
        for (std::size_t k = seen[at]; k < path.size(); ++k) {
            const RowState &state = check.rows[path[k]];
            described.insert(path[k]);
            text += RowName(state) + " changes to " + orvofmt::Ipv4Text(*state.wanted.ip) + ", held by ";
        }
        text += RowName(check.rows[at]);
        check.rows[at].conflicts.push_back("the devices swap addresses (" + text +
                                           "); swaps are refused for now: move one of them to a free address in a "
                                           "run of its own first");
    }
}

}  // namespace

void OrderMoves(LiveCheck &check) {
    WaitGraph graph = GraphOf(check);
    check.order = TopologicalOrder(graph);
    if (check.order.size() != graph.pending.size())
        DescribeCycles(graph, check);
}

}  // namespace provision
