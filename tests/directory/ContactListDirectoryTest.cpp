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

// Nothing is shown that the directory does not hold: a list that could not
// be loaded says so and takes no change it cannot store.
TEST_F(DirectoryContactList, UnreachableDirectoryGivesAnEmptyListThatRefusesChanges)
{
    TestServer::useUnreachable();
    ContactList list("alice", "secret", "s");
    EXPECT_FALSE(list.loaded());
    EXPECT_EQ(list.size(), 0);
    EXPECT_FALSE(list.add("bob", "bob", "h"));
    EXPECT_TRUE(list.remove("bob", "h")) << "nothing listed, nothing to delete";
    EXPECT_EQ(list.size(), 0);
}

// A change the directory does not take leaves the list as the directory
// holds it. Stops and starts the fixture's server, under its resource lock.
TEST_F(DirectoryContactList, ChangesWhileTheServerIsDownAreRefusedAndTheListKept)
{
    const std::string user = TestServer::uniqueName("down");
    ContactList list(user, "secret", "s");
    ASSERT_TRUE(list.loaded());
    ASSERT_TRUE(list.add("bob", "bob", "h"));
    TestServer::stop();
    EXPECT_FALSE(list.add("ann", "ann", "h"));
    EXPECT_FALSE(list.remove("bob", "h"));
    TestServer::start();
    ASSERT_EQ(list.size(), 1);
    EXPECT_EQ(list.getContact(0).user, "bob");
    EXPECT_TRUE(list.add("ann", "ann", "h"));
    ContactList reloaded(user, "secret", "s");
    ASSERT_EQ(reloaded.size(), 2);
    EXPECT_EQ(reloaded.getContact(0).user, "bob");
    EXPECT_EQ(reloaded.getContact(1).user, "ann");
}
