#pragma once

#include <mysql++/mysql++.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

// The one class that talks to the directory database: the users who have
// logged in, each user's contacts and the known SIP servers. Every operation
// blocks until the server answers, or for a few seconds at most when it does
// not (connect, read and write time-outs). A server that cannot be reached,
// or a statement that fails, gives the caller no data, a false result from
// the operations that store or load, and one line on stderr; nothing is
// thrown out of this class.
class DirectoryDatabase {
public:
    // Connects without looking up a user: for the server list only.
    DirectoryDatabase();
    // Connects and finds the user by name and password, creating it when new.
    DirectoryDatabase(std::string user, std::string password, std::string server);
    ~DirectoryDatabase();
    DirectoryDatabase(const DirectoryDatabase &) = delete;
    DirectoryDatabase &operator=(const DirectoryDatabase &) = delete;

    void connectToServer();
    // Whether the last connection attempt brought the connection up.
    bool reachable() const;
    void lookUpUserId(std::string user, std::string password, std::string server);
    void createUser(std::string user, std::string password, std::string server);
    // False when nothing was loaded: no user, no server, a failed statement.
    bool loadContacts();
    std::vector<std::string> getUsers() const;
    std::vector<std::string> getHosts() const;
    std::vector<std::string> loadServers();
    // Each true only when the server confirmed the change.
    bool insertServer(std::string host);
    bool insertContact(std::string user, std::string host);
    bool deleteContact(std::string user, std::string host);

private:
    using Statement = std::function<void(mysqlpp::Query &)>;

    bool connectionUp();
    bool run(const char *what, const Statement &statement);
    bool write(const char *what, const Statement &statement);
    bool findUserId(const std::string &user, const std::string &password);

    mysqlpp::Connection connection{true};
    mysqlpp::StoreQueryResult lastResult;
    std::vector<std::string> contactUsers;
    std::vector<std::string> contactHosts;
    std::optional<int> userId; // set at most once
};
