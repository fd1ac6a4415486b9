// quorconf-lite's contact list: in memory only.
#include "ContactList.h"
#include "ContactListCases.h"
#include "DefaultRegistrar.h"
#include "ServerList.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>

// Nothing to set up: this list keeps nothing outside the object.
class MemoryContactList : public testing::TestWithParam<ContactCase> {};

TEST_P(MemoryContactList, FindAddRemove)
{
    // The server argument plays no part in what the memory list checks here.
    ContactList list("alice", "secret", "127.0.0.1:5070");
    applySteps(list, GetParam());
    expectContacts(list, GetParam());
}

INSTANTIATE_TEST_SUITE_P(Cases, MemoryContactList, testing::ValuesIn(contactCases()), caseName);

TEST(MemoryContactListLogin, EveryLoginStartsEmpty)
{
    // A second list for the same login sees none of the first list's contacts, because nothing is
    // kept between logins.
    ContactList first("alice", "secret", "h");
    first.add("bob", "bob", "h");
    ContactList second("alice", "secret", "h");
    EXPECT_EQ(second.size(), 0);
}

TEST(MemoryContactListLogin, KeepsTheNameGiven)
{
    ContactList list("alice", "secret", "h");
    list.add("bob", "Robert", "h");
    EXPECT_EQ(list.getContact(0).name, "Robert");
}

TEST(MemoryContactListLogin, IndexOutsideTheListThrows)
{
    // A default-constructed list; getContact range-checks both ends, and a failed lookup leaves
    // the size unchanged.
    ContactList list;
    list.add("bob", "bob", "h");
    EXPECT_THROW(list.getContact(1), std::out_of_range);
    EXPECT_THROW(list.getContact(-1), std::out_of_range);
    EXPECT_EQ(list.size(), 1);
}

TEST(LiteServerList, OffersTheDefaultRegistrarOnly)
{
    unsetenv("defaultRegistrarAddress");
    EXPECT_EQ(ServerList::servers(), std::vector<std::string>{"127.0.0.1:5070"});
    ServerList::add("other:5060");
    EXPECT_EQ(ServerList::servers(), std::vector<std::string>{"127.0.0.1:5070"});

    setenv("defaultRegistrarAddress", "registrar.example:5070", 1);
    EXPECT_EQ(ServerList::servers(), std::vector<std::string>{"registrar.example:5070"});
    unsetenv("defaultRegistrarAddress");
}
