#include "RowOrder.h"

#include <cstddef>

namespace rules {

int swapPartner(const std::vector<RowState> &rows, int changed, bool online) {
    if (changed < 0 || changed >= static_cast<int>(rows.size()))
        return -1;
    const int y = rows[static_cast<std::size_t>(changed)].top;
    for (int i = 0; i < static_cast<int>(rows.size()); ++i) {
        const RowState &row = rows[static_cast<std::size_t>(i)];
        const bool passes = online ? (!row.online && row.top < y) : (row.online && row.top > y);
        if (passes)
            return i;
    }
    return -1;
}

} // namespace rules
