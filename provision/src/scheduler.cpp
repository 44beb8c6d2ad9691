/*
 * Hands out the rows of the check's order in turns. TakeFirst runs the first row alone; each later
 * Next call first retries the rows parked in blocked_, then pulls fresh rows at cursor_ until room
 * rows have started. Decide reads phases_ and the check's statuses: a row starts once every row it
 * waits for is done and changed, and is skipped when one of them finished unchanged. The caller
 * must report ended rows through Finished, or their waiters stay blocked.
 */
#include "scheduler.h"

namespace provision {

Scheduler::Scheduler(const LiveCheck &check) : check_(check), phases_(check.rows.size(), Phase::Waiting) {}

std::size_t Scheduler::TakeFirst() {
    const std::size_t row = check_.order[cursor_++];
    phases_[row] = Phase::Running;
    return row;
}

Scheduler::Decision Scheduler::Decide(std::size_t row, std::size_t &blocker) const {
    for (std::size_t before : check_.rows[row].waitsFor) {
        if (phases_[before] != Phase::Done)
            return Decision::Wait;
        if (check_.rows[before].status != RowStatus::Changed) {
            blocker = before;
            return Decision::Skip;
        }
    }
    return Decision::Start;
}

bool Scheduler::Place(std::size_t row, Pick &pick) {
    std::size_t blocker = 0;
    switch (Decide(row, blocker)) {
    case Decision::Start:
        phases_[row] = Phase::Running;
        pick.start.push_back(row);
        return true;
    case Decision::Skip:
        // Done at once, so that the rows waiting for this one are given up
        // in the same pass.
        phases_[row] = Phase::Done;
        pick.skip.emplace_back(row, blocker);
        return true;
    case Decision::Wait:
        break;
    }
    return false;
}

Scheduler::Pick Scheduler::Next(std::size_t room) {
    Pick pick;
    for (auto it = blocked_.begin(); it != blocked_.end() && pick.start.size() < room;)
        it = Place(*it, pick) ? blocked_.erase(it) : it + 1;
    while (cursor_ < check_.order.size() && pick.start.size() < room) {
        const std::size_t row = check_.order[cursor_++];
        if (!Place(row, pick))
            blocked_.push_back(row);
    }
    return pick;
}

std::vector<std::size_t> Scheduler::Unstarted() const {
    std::vector<std::size_t> rows;
    for (std::size_t row : check_.order)
        if (phases_[row] == Phase::Waiting)
            rows.push_back(row);
    return rows;
}

}  // namespace provision
