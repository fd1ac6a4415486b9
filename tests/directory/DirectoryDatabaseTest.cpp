// The directory database against a real MariaDB server.
#include "DirectoryDatabase.h"
#include "PasswordHash.h"
#include "TestServer.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

// A fresh object for each call, so the result reflects what the database stores and not what an
// earlier object holds in memory.
std::vector<std::string> contactsOf(const std::string &user, const std::string &password, const std::string &server)
{
    DirectoryDatabase directory(user, password, server);
    directory.loadContacts();
    return directory.getUsers();
}

// Counts newline characters; the tests use it to count stderr lines, one per failure reported.
int lines(const std::string &text)
{
    return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

} // namespace

// SetUp points the directory code at the fixture's server. Each test gets its own user name, so
// rows left by other tests or runs in the shared database never enter the counts.
class Directory : public testing::Test {
protected:
    void SetUp() override { TestServer::use(); }
    TestServer::Inspector inspector;
    const std::string user = TestServer::uniqueName("user");
};

TEST_F(Directory, NewUserIsCreatedOnceAndKeepsContactsAcrossServers)
{
    {
        DirectoryDatabase directory(user, "secret", "127.0.0.1:5060");
        directory.loadContacts();
        EXPECT_TRUE(directory.getUsers().empty());
        directory.insertContact("bob", "h");
    }
    // One row after the first login, and still one after logging in again with another server,
    // whose contacts are the same: the server argument does not pick the user.
    EXPECT_EQ(inspector.countRows("userid", "username", user), 1);
    EXPECT_EQ(contactsOf(user, "secret", "other.server:5070"), std::vector<std::string>{"bob"});
    EXPECT_EQ(inspector.countRows("userid", "username", user), 1);
}

TEST_F(Directory, AnotherPasswordIsAnotherUser)
{
    // The same name with a different password creates a second row rather than failing; the first
    // password still finds the old row and its contact.
    DirectoryDatabase(user, "first", "s").insertContact("bob", "h");
    EXPECT_TRUE(contactsOf(user, "second", "s").empty());
    EXPECT_EQ(inspector.countRows("userid", "username", user), 2);
    EXPECT_EQ(contactsOf(user, "first", "s"), std::vector<std::string>{"bob"});
    EXPECT_EQ(inspector.countRows("userid", "username", user), 2);
}

TEST_F(Directory, StoresASaltedHashNotThePassword)
{
    DirectoryDatabase directory(user, "secret", "s");
    const std::string stored = inspector.storedPassword(user);
    EXPECT_EQ(stored.find("secret"), std::string::npos);
    // rfind with position 0 succeeds only when the stored value starts with that prefix.
    EXPECT_EQ(stored.rfind("$argon2id$", 0), 0u) << stored;
    EXPECT_TRUE(PasswordHash::matches(stored, "secret"));
    EXPECT_FALSE(PasswordHash::matches(stored, "Secret"));

    const std::string other = TestServer::uniqueName("user");
    DirectoryDatabase sameSecret(other, "secret", "s");
    // Two users with the same password must get different stored values.
    EXPECT_NE(inspector.storedPassword(other), stored) << "hashes must be salted";
}

TEST_F(Directory, FirstRowWhosePasswordVerifiesGivesTheUser)
{
    // Three rows for one name written behind the directory code's back. The first row whose hash
    // matches is the second row added, so only its contact is listed and no new row is created:
    // the count stays 3.
    const int other = inspector.addUserRow(user, *PasswordHash::make("other"));
    const int first = inspector.addUserRow(user, *PasswordHash::make("secret"));
    const int second = inspector.addUserRow(user, *PasswordHash::make("secret"));
    inspector.addContactRow(other, "of-other", "h");
    inspector.addContactRow(first, "of-first", "h");
    inspector.addContactRow(second, "of-second", "h");

    EXPECT_EQ(contactsOf(user, "secret", "s"), std::vector<std::string>{"of-first"});
    EXPECT_EQ(inspector.countRows("userid", "username", user), 3);
}

TEST_F(Directory, UserNamesMatchExactly)
{
    // Variants that differ by the first letter, a trailing blank, a quote or a backslash must each
    // create a row of their own, so each is counted once.
    for (const std::string &variant : {user, "X" + user.substr(1), user + " ", user + "'", user + "\\"})
        DirectoryDatabase(variant, "secret", "s");
    for (const std::string &variant : {user, "X" + user.substr(1), user + " ", user + "'", user + "\\"})
        EXPECT_EQ(inspector.countRows("userid", "username", variant), 1) << "[" << variant << "]";
}

TEST_F(Directory, DeletesOneOfTwoEqualContactsAndOnlyExactMatches)
{
    {
        DirectoryDatabase directory(user, "secret", "s");
        // Two identical h hosts plus H and h with a blank; deleting bob at h removes one row only,
        // leaving h, H and h with a blank in the order stored.
        for (const char *host : {"h", "h", "H", "h "})
            directory.insertContact("bob", host);
        directory.deleteContact("bob", "h");
    }
    DirectoryDatabase directory(user, "secret", "s");
    directory.loadContacts();
    EXPECT_EQ(directory.getHosts(), (std::vector<std::string>{"h", "H", "h "}));
}

TEST_F(Directory, ServersAreStoredUnchangedEachTimeTheyAreAdded)
{
    const std::string tag = TestServer::uniqueName("srv");
    // Values with a quote and semicolon, a backslash, non-ASCII text, a percent sign and a
    // trailing blank, each prefixed by a unique tag so other runs' rows do not count. Each is
    // inserted twice by fresh objects, and both copies must come back.
    const std::vector<std::string> values = {
        tag + ":5060", tag + "'; DELETE FROM servers; --", tag + "\\", tag + "Zoë名前", tag + "%", tag + " ",
    };
    for (const std::string &value : values) {
        DirectoryDatabase().insertServer(value);
        DirectoryDatabase().insertServer(value);
    }
    const std::vector<std::string> listed = DirectoryDatabase().loadServers();
    for (const std::string &value : values) {
        EXPECT_EQ(std::count(listed.begin(), listed.end(), value), 2) << "[" << value << "]";
        EXPECT_EQ(inspector.countRows("servers", "host", value), 2) << "[" << value << "]";
    }
    // The two copies of the first value were inserted back to back, so in storage order they must
    // be adjacent.
    auto first = std::find(listed.begin(), listed.end(), values.front());
    ASSERT_NE(first, listed.end());
    EXPECT_EQ(*(first + 1), values.front()) << "rows come back in the order stored";
}

TEST_F(Directory, EmptyServerIsStoredAsAnEmptyString)
{
    // Compared with the count before, since other tests and runs may already have stored empty
    // servers.
    const int before = inspector.countRows("servers", "host", "");
    DirectoryDatabase().insertServer("");
    EXPECT_EQ(inspector.countRows("servers", "host", ""), before + 1);
}

TEST_F(Directory, UnreachableServerGivesNothingAndOneLinePerAttempt)
{
    TestServer::useUnreachable();
    testing::internal::CaptureStderr();
    // The constructor's failed login writes exactly one stderr line.
    DirectoryDatabase directory(user, "secret", "s");
    EXPECT_EQ(lines(testing::internal::GetCapturedStderr()), 1);

    // Without a user found, the contact operations do not even try.
    testing::internal::CaptureStderr();
    // No user was found, so these return false without a query and without writing to stderr.
    EXPECT_FALSE(directory.loadContacts());
    EXPECT_FALSE(directory.insertContact("bob", "h"));
    EXPECT_FALSE(directory.deleteContact("bob", "h"));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

    // The server operations need no user, so each one tries, fails and reports exactly one line
    // naming the server unreachable.
    for (auto operation : std::vector<std::function<void()>>{
             [&] { EXPECT_TRUE(directory.loadServers().empty()); },
             [&] { EXPECT_FALSE(directory.insertServer("h")); },
         }) {
        testing::internal::CaptureStderr();
        operation();
        const std::string errors = testing::internal::GetCapturedStderr();
        EXPECT_EQ(lines(errors), 1) << errors;
        EXPECT_NE(errors.find("unreachable"), std::string::npos) << errors;
    }
    EXPECT_TRUE(directory.getUsers().empty());
    // Back on the reachable server, to confirm the failed login created no user row.
    TestServer::use();
    EXPECT_EQ(inspector.countRows("userid", "username", user), 0);
}

// Stops and starts the fixture's server; the mariadb RESOURCE_LOCK keeps
// every other directory test off it meanwhile.
class DirectoryRestart : public Directory {};

// The same object must work again after a restart, without being rebuilt.
TEST_F(DirectoryRestart, ServerRestartedBetweenTwoOperations)
{
    DirectoryDatabase directory(user, "secret", "s");
    EXPECT_TRUE(directory.insertContact("bob", "h"));
    TestServer::stop();
    TestServer::start();
    EXPECT_TRUE(directory.insertContact("ann", "h"));
    directory.loadContacts();
    EXPECT_EQ(directory.getUsers(), (std::vector<std::string>{"bob", "ann"}));
}

TEST_F(DirectoryRestart, ServerDownDuringTheRunThenBack)
{
    DirectoryDatabase directory(user, "secret", "s");
    TestServer::stop();
    testing::internal::CaptureStderr();
    EXPECT_FALSE(directory.insertContact("bob", "h"));
    EXPECT_FALSE(directory.deleteContact("ann", "h"));
    EXPECT_TRUE(directory.loadServers().empty());
    const std::string errors = testing::internal::GetCapturedStderr();
    // The user was found before the stop, so each contact operation tries too, giving three lines
    // for three failures.
    EXPECT_EQ(lines(errors), 3) << errors;
    TestServer::start();
    EXPECT_TRUE(directory.insertContact("ann", "h"));
    EXPECT_TRUE(directory.loadContacts());
    // Only ann is listed, since the insert of bob failed while the server was down.
    EXPECT_EQ(directory.getUsers(), std::vector<std::string>{"ann"});
}
