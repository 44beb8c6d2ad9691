// The order in which the rows of a live check may start: each after the
// rows that must free its new address first. Rows that wait on one another
// (devices that swap addresses) cannot start at all: each such cycle is a
// conflict of the row it comes back to.
#pragma once

#include "provision/live_check.h"

#include <string>

namespace provision {

// Fills check.order: the rows to change in plan order, each after the rows
// it waits for; adds a conflict for every cycle of rows waiting on one
// another (those rows are not in the order).
void OrderMoves(LiveCheck &check);

// "line 4 (02:4f:0a:4d:01:02)": a row as the messages name it.
std::string RowName(const RowState &state);

}  // namespace provision
