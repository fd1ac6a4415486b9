/*
 * Shared table of contact-list cases, each a series of add and remove steps, the list expected
 * afterwards and the results find must give, for running against any ContactList. A test applies
 * the steps with applySteps and then checks the list with expectContacts; for the directory-backed
 * list the same check runs again on a list freshly loaded for the same login. PrintTo and caseName
 * make gtest label each parameterised case by its name alone.
 */
#pragma once

#include "ContactList.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

// Find/add/remove behaviour that both programs' contact lists must show.
// quorconf's list must show it again after a reload from the directory.
struct ContactStep {
    // Add calls add with the user passed as both user and display name; Remove calls remove with
    // user and host.
    enum Kind { Add, Remove } kind;
    std::string user;
    std::string host;
};

struct ContactFind {
    std::string user;
    std::string host;
    // What find must return for this user and host: the record's index, or -1 when no record
    // matches.
    int index;
};

struct ContactCase {
    std::string name;
    std::vector<ContactStep> steps;
    std::vector<std::pair<std::string, std::string>> expected; // (user, host) in list order
    // Checked after the list contents, so the indexes refer to the list as it stands once all
    // steps have run.
    std::vector<ContactFind> finds;
};

// Each expected list follows from its steps. In the second case, adding bob, ann and bob and then
// removing bob leaves ann and bob: remove takes only the first match, so the remaining bob sits at
// index 1. Names must suit caseName, so they hold only letters.
inline std::vector<ContactCase> contactCases()
{
    // Holds quotes, a semicolon and a comment marker; after the two removals it must be stored and
    // found unchanged at index 0.
    const std::string hostile = "x'); DROP TABLE userlist; --";
    return {
        {"FindGivesTheLastOfEqualRecords",
         {{ContactStep::Add, "bob", "h"}, {ContactStep::Add, "ann", "h"}, {ContactStep::Add, "bob", "h"}},
         {{"bob", "h"}, {"ann", "h"}, {"bob", "h"}},
         {{"bob", "h", 2}, {"ann", "h", 1}, {"carl", "h", -1}}},
        {"RemoveErasesOnlyTheFirstOfEqualRecords",
         {{ContactStep::Add, "bob", "h"}, {ContactStep::Add, "ann", "h"}, {ContactStep::Add, "bob", "h"},
          {ContactStep::Remove, "bob", "h"}},
         {{"ann", "h"}, {"bob", "h"}},
         {{"bob", "h", 1}, {"ann", "h", 0}}},
        {"HostIsComparedWithItsPort",
         {{ContactStep::Add, "bob", "h"}, {ContactStep::Remove, "bob", "h:5060"}},
         {{"bob", "h"}},
         {{"bob", "h:5060", -1}, {"bob", "h", 0}}},
        {"MatchingIsExactAndCaseSensitive",
         {{ContactStep::Add, "Bob", "h"}, {ContactStep::Remove, "bob", "h"}, {ContactStep::Remove, "Bob ", "h"},
          {ContactStep::Remove, "Bob", "H"}},
         {{"Bob", "h"}},
         {{"bob", "h", -1}, {"Bob", "h", 0}}},
        {"RemovingAnAbsentContactChangesNothing",
         {{ContactStep::Remove, "bob", "h"}},
         {},
         {{"bob", "h", -1}}},
        {"OddValuesAreKeptAndMatchedUnchanged",
         {{ContactStep::Add, "o'brien", "h\\"}, {ContactStep::Add, hostile, "h"},
          {ContactStep::Add, "Zoë名前", "h:5060"}, {ContactStep::Add, "back\\", ""},
          {ContactStep::Add, "a%", "h"}, {ContactStep::Add, "a_", "h"},
          {ContactStep::Remove, "o'brien", "h\\"}, {ContactStep::Remove, "a%", "h"}},
         {{hostile, "h"}, {"Zoë名前", "h:5060"}, {"back\\", ""}, {"a_", "h"}},
         {{hostile, "h", 0}, {"Zoë名前", "h:5060", 1}, {"back\\", "", 2}, {"a_", "h", 3}, {"ab", "h", -1}}},
    };
}

// Every step must report success, including the removal of an absent contact, which the
// RemovingAnAbsentContactChangesNothing case relies on.
inline void applySteps(ContactList &list, const ContactCase &contactCase)
{
    for (const ContactStep &step : contactCase.steps) {
        if (step.kind == ContactStep::Add)
            EXPECT_TRUE(list.add(step.user, step.user, step.host)) << "add " << step.user;
        else
            EXPECT_TRUE(list.remove(step.user, step.host)) << "remove " << step.user;
    }
}

inline void expectContacts(const ContactList &list, const ContactCase &contactCase)
{
    // ASSERT rather than EXPECT, so a wrong size ends the check before the loop indexes expected
    // past its end.
    ASSERT_EQ(list.size(), static_cast<int>(contactCase.expected.size()));
    for (int i = 0; i < list.size(); ++i) {
        const ContactRecord record = list.getContact(i);
        EXPECT_EQ(record.user, contactCase.expected[static_cast<size_t>(i)].first) << "index " << i;
        // Holds because applySteps passes the user as the name too.
        EXPECT_EQ(record.name, record.user) << "index " << i;
        EXPECT_EQ(record.host, contactCase.expected[static_cast<size_t>(i)].second) << "index " << i;
    }
    for (const ContactFind &find : contactCase.finds)
        EXPECT_EQ(list.find(find.user, find.host), find.index) << find.user << "@" << find.host;
}

// Keeps gtest from dumping the case's bytes into test names and messages.
inline void PrintTo(const ContactCase &contactCase, std::ostream *out)
{
    *out << contactCase.name;
}

// The name generator for INSTANTIATE_TEST_SUITE_P; gtest accepts only letters, digits and
// underscores in these names.
inline std::string caseName(const testing::TestParamInfo<ContactCase> &info)
{
    return info.param.name;
}
