#pragma once

#include <vector>

// Which contact row trades places with a row whose presence just changed.
// A row that came online goes up past the first offline row above it; a row
// that went offline goes down past the first online row below it. Rows are
// visited in list order, not screen order, so after some swaps the chosen
// row is not always the nearest one.
namespace rules {

struct RowState {
    int top;     // the row's top coordinate on screen
    bool online; // its state, the changed row's already the new one
};

// The index of the row that `changed` swaps places with, or -1.
int swapPartner(const std::vector<RowState> &rows, int changed, bool online);

} // namespace rules
