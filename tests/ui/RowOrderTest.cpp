/*
 * Checks the rule that picks which row a presence report swaps places with, by replaying report
 * sequences on plain row states and reading back the screen order. afterReports follows the main
 * window's steps: store the new state, ask swapPartner for a partner, and swap the two tops when
 * it returns one. Each case gives a row count, reports by row index and the screen string it must
 * end in. A second test expects -1 for indices outside the rows and for an empty list.
 */
#include "rules/RowOrder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Rows a, b, c, ... at y 180, 210, 240, ... all offline; each report sets
// the row's state and swaps it with the rule's partner, as the main window
// does. The result is the screen order from the top, with "+" for online.
std::string afterReports(int rowCount, const std::vector<std::pair<int, bool>> &reports) {
    std::vector<rules::RowState> rows;
    for (int i = 0; i < rowCount; ++i)
        rows.push_back({180 + 30 * i, false});
    for (auto [row, online] : reports) {
        rows[static_cast<size_t>(row)].online = online;
        // A negative partner leaves the row where it is; only the tops are exchanged, so the
        // vector keeps list order while screen positions change.
        int partner = rules::swapPartner(rows, row, online);
        if (partner >= 0)
            std::swap(rows[static_cast<size_t>(row)].top, rows[static_cast<size_t>(partner)].top);
    }
    std::vector<std::string> byPosition(static_cast<size_t>(rowCount));
    for (int i = 0; i < rowCount; ++i) {
        const auto &r = rows[static_cast<size_t>(i)];
        // Swaps only exchange existing tops, which stay 180 + 30k, so (top - 180) / 30 gives the
        // screen slot; a row at top 240 lands in slot 2.
        byPosition[static_cast<size_t>((r.top - 180) / 30)] = std::string(1, static_cast<char>('a' + i)) + (r.online ? "+" : "");
    }
    std::string result;
    for (const std::string &entry : byPosition)
        result += (result.empty() ? "" : " ") + entry;
    return result;
}

struct ReorderCase {
    const char *what;
    int rows;
    std::vector<std::pair<int, bool>> reports;
    const char *screen;
};

TEST(RowOrder, ReportSequences) {
    const int a = 0, b = 1, c = 2, d = 3, e = 4;
    // Traced for "online, first step": c goes online and swaps with a (c 180, a 240); then e at
    // 300 goes online, the first offline row above it in list order is a at 240, so e takes 240
    // and a goes to 300, giving "c+ b e+ d a".
    const std::vector<ReorderCase> cases = {
        {"one row never moves", 1, {{a, true}, {a, false}}, "a"},
        {"online swaps with the first offline row above", 3, {{c, true}}, "c+ b a"},
        {"a, b, c: c then b online, a ends at the bottom", 3, {{c, true}, {b, true}}, "c+ b+ a"},
        {"offline moves only when an online row lies below", 3, {{a, false}}, "a b c"},
        {"offline swaps with the first online row below", 3, {{b, true}, {a, true}, {a, false}}, "b+ a c"},
        {"online, first step", 5, {{c, true}, {e, true}}, "c+ b e+ d a"},
        {"the same online again moves it one step further", 5, {{c, true}, {e, true}, {e, true}}, "c+ e+ b d a"},
        {"repeated online with no offline row above stays", 3, {{a, true}, {a, true}}, "a+ b c"},
        {"list order, not screen order, picks the partner", 4, {{d, true}, {b, true}, {c, true}}, "d+ b+ c+ a"},
        {"going offline from the top", 3, {{a, true}, {c, true}, {a, false}}, "c+ a b"},
    };
    for (const ReorderCase &test : cases)
        EXPECT_EQ(afterReports(test.rows, test.reports), test.screen) << test.what;
}

TEST(RowOrder, IndexOutsideTheRowsHasNoPartner) {
    const std::vector<rules::RowState> rows = {{180, false}, {210, true}};
    EXPECT_EQ(rules::swapPartner(rows, -1, true), -1);
    EXPECT_EQ(rules::swapPartner(rows, 2, true), -1);
    EXPECT_EQ(rules::swapPartner({}, 0, false), -1);
}

} // namespace
