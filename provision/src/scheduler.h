// Which rows of a run may start, and when: the rows of the order one after
// another, each once the rows it waits for have freed its new address; a
// row whose address was not freed is given up.
#pragma once

#include "provision/live_check.h"

#include <cstddef>
#include <utility>
#include <vector>

namespace provision {

class Scheduler {
public:
    // Where a row of the order stands.
    enum class Phase { Waiting, Running, Done };
    // What becomes of a waiting row now.
    enum class Decision {
        Start,  // every row it waits for has moved away
        Wait,   // a row it waits for has not finished yet
        Skip,   // a row it waits for finished without moving: the address stays taken
    };
    // The rows to start now, and those given up with the row that did not
    // free their address.
    struct Pick {
        std::vector<std::size_t> start;
        std::vector<std::pair<std::size_t, std::size_t>> skip;  // row, the row it waited for
    };

    // The check must outlive the scheduler; its statuses tell which rows
    // moved.
    explicit Scheduler(const LiveCheck &check);

    // The first row of the order, to run alone; marked running.
    std::size_t TakeFirst();
    // Up to room rows to start, each marked running: first the rows that
    // were waiting for an address, then the next ones of the order. The
    // rows given up are marked done.
    Pick Next(std::size_t room);
    // The row has finished (or was given up by the caller).
    void Finished(std::size_t row) { phases_[row] = Phase::Done; }
    // The rows of the order that never started.
    std::vector<std::size_t> Unstarted() const;

private:
    Decision Decide(std::size_t row, std::size_t &blocker) const;
    // Decides on one row and acts on it; false when it has to wait.
    bool Place(std::size_t row, Pick &pick);

    const LiveCheck &check_;
    std::vector<Phase> phases_;
    std::size_t cursor_ = 0;            // the next row of the order to consider
    std::vector<std::size_t> blocked_;  // rows waiting for an address to be freed
};

}  // namespace provision
