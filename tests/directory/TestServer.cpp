/*
 * Points the directory code at a MariaDB server through the directoryHost and directoryPort
 * environment variables, and starts and stops servers through an external script. The shared
 * fixture server lives under QUOR_TEST_MARIADB_DIR, and its port is read from the listen.port file
 * in its data directory. A PrivateServer gets a data directory named after the process id, so a
 * test can stop or freeze it alone. An Inspector opens its own connection to the fixture's server
 * to count and write rows directly.
 */
#include "TestServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace TestServer {

namespace {

const std::string runDir = QUOR_TEST_MARIADB_DIR;
const std::string dataDir = runDir + "/data";
const std::string socketPath = runDir + "/mariadbd.sock";

// Reads the first whitespace-separated word and throws when the file is missing or empty, which
// here means the server is not running.
std::string firstWordOf(const std::string &path)
{
    std::ifstream file(path);
    std::string word;
    if (!(file >> word))
        throw std::runtime_error("nothing in " + path + ": is its mariadb server running?");
    return word;
}

std::string fixturePort()
{
    return firstWordOf(dataDir + "/listen.port");
}

void script(const std::string &arguments)
{
    // timeout stops any script call after 120 seconds; the script's output is discarded, and any
    // nonzero exit, including one from timeout, throws.
    const std::string command = "timeout 120 " QUOR_MARIADB_SCRIPT " " + arguments + " >/dev/null";
    if (std::system(command.c_str()) != 0)
        throw std::runtime_error("failed: " + command);
}

} // namespace

void use()
{
    setenv("directoryHost", "127.0.0.1", 1);
    // The port is read from the file at each call, so it follows whatever the fixture's server
    // wrote.
    setenv("directoryPort", fixturePort().c_str(), 1);
}

void useUnreachable()
{
    // Bind, learn the port, close: nothing listens there afterwards.
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    // A zeroed address leaves the port at 0, so bind picks a free loopback port and getsockname
    // reads back which one.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0
        || getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) != 0)
        throw std::runtime_error("cannot find a closed loopback port");
    close(fd);
    setenv("directoryHost", "127.0.0.1", 1);
    setenv("directoryPort", std::to_string(ntohs(address.sin_port)).c_str(), 1);
}

void stop()
{
    script("stop " + dataDir + " " + socketPath);
}

void start()
{
    // Starts again on the port the fixture wrote, so variables set by use() still point at it.
    script("start " + dataDir + " " + socketPath + " " + fixturePort());
}

PrivateServer::PrivateServer()
    : dataDir(runDir + "-private-" + std::to_string(getpid()) + "/data"),
      socketPath(runDir + "-private-" + std::to_string(getpid()) + "/mariadbd.sock")
{
    // Clears anything left in this process id's directory before the fresh start.
    std::filesystem::remove_all(std::filesystem::path(dataDir).parent_path());
    // With auto the port is chosen at start and then read back from listen.port.
    script("start " + dataDir + " " + socketPath + " auto");
    port = firstWordOf(dataDir + "/listen.port");
    pid = std::stoi(firstWordOf(dataDir + "/mariadbd.pid"));
}

PrivateServer::~PrivateServer()
{
    // Resumes a frozen server first, so it can act on the stop.
    thaw();
    try {
        script("stop " + dataDir + " " + socketPath);
    } catch (const std::exception &) {
        // The script kills the pid itself when the server does not stop.
    }
    // Removes the parent, the whole directory with the private suffix, not only its data.
    std::filesystem::remove_all(std::filesystem::path(dataDir).parent_path());
}

void PrivateServer::use() const
{
    setenv("directoryHost", "127.0.0.1", 1);
    setenv("directoryPort", port.c_str(), 1);
}

void PrivateServer::stop()
{
    script("stop " + dataDir + " " + socketPath);
}

void PrivateServer::start()
{
    // The same port keeps variables set by use() valid; the pid is read again because this is a
    // new process.
    script("start " + dataDir + " " + socketPath + " " + port);
    pid = std::stoi(firstWordOf(dataDir + "/mariadbd.pid"));
}

void PrivateServer::freeze()
{
    // SIGSTOP pauses the process: connections stay open and nothing is answered.
    if (kill(pid, SIGSTOP) != 0)
        throw std::runtime_error("cannot stop pid " + std::to_string(pid));
    frozen = true;
}

void PrivateServer::thaw()
{
    // Sends SIGCONT only after freeze, so the destructor can call this whether or not the server
    // was frozen.
    if (frozen)
        kill(pid, SIGCONT);
    frozen = false;
}

std::string uniqueName(const std::string &prefix)
{
    static int counter = 0;
    const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
    // The process id and steady-clock ticks tell runs apart, and the counter tells apart calls
    // within the same tick.
    return prefix + "-" + std::to_string(getpid()) + "-" + std::to_string(now) + "-" + std::to_string(++counter);
}

Inspector::Inspector() : connection(true)
{
    // The character set is set before connecting, so UTF-8 test values are exchanged as utf8mb4.
    connection.set_option(new mysqlpp::SetCharsetNameOption("utf8mb4"));
    connection.connect("gzelyqrkp", "127.0.0.1", "gzelyqrkp", "rowmelt",
                       static_cast<unsigned int>(std::stoi(fixturePort())));
}

int Inspector::countRows(const std::string &table, const std::string &column, const std::string &value)
{
    // In the mysql++ template, %0q quotes and escapes the value; table and column are pasted in as
    // given.
    mysqlpp::Query query = connection.query("SELECT COUNT(*) AS n FROM " + table + " WHERE " + column + " = %0q");
    query.parse();
    mysqlpp::SQLQueryParms parameters;
    parameters << value;
    return static_cast<int>(query.store(parameters)[0]["n"]);
}

std::string Inspector::storedPassword(const std::string &username)
{
    mysqlpp::Query query = connection.query("SELECT password FROM userid WHERE username = %0q");
    query.parse();
    mysqlpp::SQLQueryParms parameters;
    parameters << username;
    const mysqlpp::StoreQueryResult rows = query.store(parameters);
    // at(0) throws when no row has that name; copying by length keeps the whole stored value.
    const mysqlpp::String &value = rows.at(0)["password"];
    return std::string(value.data(), value.length());
}

int Inspector::addUserRow(const std::string &username, const std::string &passwordHash)
{
    mysqlpp::Query query = connection.query("INSERT INTO userid (username, password) VALUES (%0q, %1q)");
    query.parse();
    mysqlpp::SQLQueryParms parameters;
    parameters << username << passwordHash;
    // insert_id gives the generated userid of the new row, which addContactRow takes.
    return static_cast<int>(query.execute(parameters).insert_id());
}

void Inspector::addContactRow(int userid, const std::string &user, const std::string &host)
{
    mysqlpp::Query query = connection.query("INSERT INTO userlist (userid, user, host) VALUES (%0q, %1q, %2q)");
    query.parse();
    mysqlpp::SQLQueryParms parameters;
    parameters << userid << user << host;
    query.execute(parameters);
}

} // namespace TestServer
