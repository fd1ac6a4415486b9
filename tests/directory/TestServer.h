#pragma once

#include <mysql++/mysql++.h>

#include <string>

// The private MariaDB server that the "mariadb" ctest fixture runs, and ways
// to point the directory code at it, at nothing, or to restart it.
namespace TestServer {

// Sets directoryHost/directoryPort to the fixture's server.
void use();
// Sets directoryPort to a loopback port where nothing listens.
void useUnreachable();
void stop();
void start();

// A name no earlier run has used, so tests share one database safely.
std::string uniqueName(const std::string &prefix);

// A connection of the test's own, for looking at the stored rows.
class Inspector {
public:
    Inspector();
    // Rows of `table` whose `column` equals value exactly.
    int countRows(const std::string &table, const std::string &column, const std::string &value);
    std::string storedPassword(const std::string &username);
    // Rows written behind the directory code's back; addUserRow returns the new id.
    int addUserRow(const std::string &username, const std::string &passwordHash);
    void addContactRow(int userid, const std::string &user, const std::string &host);

private:
    mysqlpp::Connection connection;
};

} // namespace TestServer
