#pragma once

#include <mysql++/mysql++.h>

#include <string>
#include <sys/types.h>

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

// A server of the test's own, from fresh data under the build tree, to stop
// and freeze without touching the fixture's server. The destructor resumes
// and stops it, by its pid, and removes its data.
class PrivateServer {
public:
    PrivateServer();
    ~PrivateServer();
    PrivateServer(const PrivateServer &) = delete;
    PrivateServer &operator=(const PrivateServer &) = delete;

    // Sets directoryHost/directoryPort to this server.
    void use() const;
    void stop();
    // Again on the same port.
    void start();
    // SIGSTOP: the port stays open and nothing answers.
    void freeze();
    void thaw();

private:
    std::string dataDir;
    std::string socketPath;
    std::string port;
    pid_t pid = 0;
    bool frozen = false;
};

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
