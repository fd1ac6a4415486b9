// quorconf's contact list: every change written through and found again at the next login.
#include "ContactList.h"
#include "ContactListCases.h"
#include "TestServer.h"

#include <gtest/gtest.h>

class DirectoryContactList : public testing::TestWithParam<ContactCase> {
protected:
    void SetUp() override { TestServer::use(); }
};

TEST_P(DirectoryContactList, FindAddRemoveAndReload)
{
    const std::string user = TestServer::uniqueName("list");
    {
        ContactList list(user, "secret", "127.0.0.1:5060");
        ASSERT_EQ(list.size(), 0);
        applySteps(list, GetParam());
        SCOPED_TRACE("in memory");
        expectContacts(list, GetParam());
    }
    ContactList reloaded(user, "secret", "127.0.0.1:5060");
    SCOPED_TRACE("reloaded");
    expectContacts(reloaded, GetParam());
}

INSTANTIATE_TEST_SUITE_P(Cases, DirectoryContactList, testing::ValuesIn(contactCases()), caseName);

TEST_F(DirectoryContactList, LoadsStoredRowsInOrderWithNameEqualToUser)
{
    const std::string user = TestServer::uniqueName("order");
    {
        ContactList list(user, "secret", "s");
        list.add("bob", "Robert", "h1");
        list.add("ann", "Annie", "h2");
        EXPECT_EQ(list.getContact(0).name, "Robert");
    }
    ContactList reloaded(user, "secret", "s");
    ASSERT_EQ(reloaded.size(), 2);
    const ContactRecord first = reloaded.getContact(0);
    const ContactRecord second = reloaded.getContact(1);
    EXPECT_EQ((std::vector<std::string>{first.user, first.name, first.host}),
              (std::vector<std::string>{"bob", "bob", "h1"}));
    EXPECT_EQ((std::vector<std::string>{second.user, second.name, second.host}),
              (std::vector<std::string>{"ann", "ann", "h2"}));
}

TEST_F(DirectoryContactList, UnreachableDirectoryGivesAnInMemoryList)
{
    TestServer::useUnreachable();
    ContactList list("alice", "secret", "s");
    EXPECT_EQ(list.size(), 0);
    list.add("bob", "bob", "h");
    list.add("ann", "ann", "h");
    list.remove("bob", "h");
    ASSERT_EQ(list.size(), 1);
    EXPECT_EQ(list.getContact(0).user, "ann");
}
