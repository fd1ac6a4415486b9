#include "DirectoryDatabase.h"

#include "DirectorySettings.h"
#include "PasswordHash.h"

#include <errmsg.h>

#include <chrono>
#include <iostream>

namespace {

// Bound how long the user interface waits for a directory that does not
// answer: a server that is stopped, or frozen with its port still open.
constexpr unsigned int connectTimeoutSeconds = 3;
constexpr unsigned int ioTimeoutSeconds = 3;

// After a server restart connected() still says true; the next statement
// fails with one of these and a fresh connection is worth one more try.
bool connectionLost(int error)
{
    return error == CR_SERVER_GONE_ERROR || error == CR_SERVER_LOST;
}

std::string text(const mysqlpp::String &value)
{
    return std::string(value.data(), value.length());
}

void report(const std::string &line)
{
    std::cerr << line << std::endl;
}

} // namespace

DirectoryDatabase::DirectoryDatabase()
{
    connectToServer();
}

DirectoryDatabase::DirectoryDatabase(std::string user, std::string password, std::string server)
{
    connectToServer();
    if (connection.connected())
        lookUpUserId(std::move(user), std::move(password), std::move(server));
}

DirectoryDatabase::~DirectoryDatabase()
{
    if (connection.connected())
        connection.disconnect();
}

void DirectoryDatabase::connectToServer()
{
    const DirectorySettings settings = DirectorySettings::fromEnvironment();
    mysqlpp::NoExceptions quiet(connection);
    if (connection.connected())
        connection.disconnect();
    // Options given before connect() apply to that connection attempt.
    connection.set_option(new mysqlpp::SetCharsetNameOption("utf8mb4"));
    connection.set_option(new mysqlpp::ConnectTimeoutOption(connectTimeoutSeconds));
    connection.set_option(new mysqlpp::ReadTimeoutOption(ioTimeoutSeconds));
    connection.set_option(new mysqlpp::WriteTimeoutOption(ioTimeoutSeconds));
    connection.connect(settings.database.c_str(), settings.host.c_str(), settings.account.c_str(),
                       settings.password.c_str(), settings.port);
    if (!connection.connected())
        report("Directory database " + settings.database + " at " + settings.host + ":"
               + std::to_string(settings.port) + " unreachable: " + connection.error());
}

bool DirectoryDatabase::reachable() const
{
    return connection.connected();
}

// MySQL++ crashes on a query over a connection that is down: every statement
// operation asks this first.
bool DirectoryDatabase::connectionUp()
{
    if (!connection.connected())
        connectToServer();
    return connection.connected();
}

// Runs one statement on a connection that is up.
bool DirectoryDatabase::run(const char *what, const Statement &statement)
{
    bool reconnected = false;
    for (;;) {
        const auto started = std::chrono::steady_clock::now();
        try {
            mysqlpp::Query query = connection.query();
            statement(query);
            return true;
        } catch (const mysqlpp::BadQuery &error) {
            // A connection the server closed meanwhile fails at once; one to a
            // server that does not answer has used up its time-out already.
            const bool atOnce = std::chrono::steady_clock::now() - started < std::chrono::seconds(ioTimeoutSeconds);
            if (!reconnected && atOnce && connectionLost(error.errnum())) {
                reconnected = true;
                connectToServer();
                if (connection.connected())
                    continue;
                return false;
            }
            report(std::string("Directory statement failed (") + what + "): " + error.what());
            return false;
        } catch (const std::exception &error) {
            report(std::string("Directory statement failed (") + what + "): " + error.what());
            return false;
        }
    }
}

// Runs a change inside a transaction and closes the connection when it
// fails. A change sent to a server that stops answering is then rolled back,
// not carried out once the server wakes: a change reported as not made
// stays not made.
bool DirectoryDatabase::write(const char *what, const Statement &statement)
{
    const bool written = run(what, [&](mysqlpp::Query &query) {
        connection.query().exec("START TRANSACTION");
        statement(query);
        connection.query().exec("COMMIT");
    });
    if (!written && connection.connected())
        connection.disconnect();
    return written;
}

void DirectoryDatabase::lookUpUserId(std::string user, std::string password, std::string server)
{
    if (!connectionUp() || userId)
        return;
    if (findUserId(user, password) && !userId)
        createUser(std::move(user), std::move(password), std::move(server));
}

// Sets userId from the first row of that name whose hash the password
// verifies; false when the lookup itself failed.
bool DirectoryDatabase::findUserId(const std::string &user, const std::string &password)
{
    std::optional<int> found;
    bool ran = run("look up user", [&](mysqlpp::Query &query) {
        query << "SELECT userid, password FROM userid WHERE username = %0q";
        query.parse();
        mysqlpp::SQLQueryParms parameters;
        parameters << user;
        lastResult = query.store(parameters);
        for (const mysqlpp::Row &row : lastResult) {
            if (PasswordHash::matches(text(row["password"]), password)) {
                found = static_cast<int>(row["userid"]);
                return;
            }
        }
    });
    if (ran && found && !userId)
        userId = found;
    return ran;
}

void DirectoryDatabase::createUser(std::string user, std::string password, std::string /*server*/)
{
    const std::optional<std::string> hash = PasswordHash::make(password);
    if (!hash) {
        report("Directory: cannot hash the password of new user " + user);
        return;
    }
    if (!connectionUp())
        return;
    bool inserted = write("create user", [&](mysqlpp::Query &query) {
        query << "INSERT INTO userid (username, password) VALUES (%0q, %1q)";
        query.parse();
        mysqlpp::SQLQueryParms parameters;
        parameters << user << *hash;
        query.execute(parameters);
    });
    if (inserted)
        findUserId(user, password);
}

bool DirectoryDatabase::loadContacts()
{
    if (!userId || !connectionUp())
        return false;
    std::vector<std::string> users;
    std::vector<std::string> hosts;
    bool loaded = run("load contacts", [&](mysqlpp::Query &query) {
        query << "SELECT * FROM userlist WHERE userid = %0q";
        query.parse();
        mysqlpp::SQLQueryParms parameters;
        parameters << *userId;
        lastResult = query.store(parameters);
        for (const mysqlpp::Row &row : lastResult) {
            users.push_back(text(row["user"]));
            hosts.push_back(text(row["host"]));
        }
    });
    // A statement that fails half way leaves the loaded contacts as they were.
    if (!loaded)
        return false;
    contactUsers.insert(contactUsers.end(), users.begin(), users.end());
    contactHosts.insert(contactHosts.end(), hosts.begin(), hosts.end());
    return true;
}

std::vector<std::string> DirectoryDatabase::getUsers() const
{
    return contactUsers;
}

std::vector<std::string> DirectoryDatabase::getHosts() const
{
    return contactHosts;
}

std::vector<std::string> DirectoryDatabase::loadServers()
{
    std::vector<std::string> servers;
    if (!connectionUp())
        return servers;
    bool loaded = run("load servers", [&](mysqlpp::Query &query) {
        query << "SELECT * FROM servers";
        lastResult = query.store();
        for (const mysqlpp::Row &row : lastResult)
            servers.push_back(text(row["host"]));
    });
    if (!loaded)
        servers.clear();
    return servers;
}

bool DirectoryDatabase::insertServer(std::string host)
{
    if (!connectionUp())
        return false;
    return write("store server", [&](mysqlpp::Query &query) {
        query << "INSERT INTO servers (host) VALUES (%0q)";
        query.parse();
        mysqlpp::SQLQueryParms parameters;
        parameters << host;
        query.execute(parameters);
    });
}

bool DirectoryDatabase::insertContact(std::string user, std::string host)
{
    if (!userId || !connectionUp())
        return false;
    return write("store contact", [&](mysqlpp::Query &query) {
        query << "INSERT INTO userlist (userid, user, host) VALUES (%0q, %1q, %2q)";
        query.parse();
        mysqlpp::SQLQueryParms parameters;
        parameters << *userId << user << host;
        query.execute(parameters);
    });
}

bool DirectoryDatabase::deleteContact(std::string user, std::string host)
{
    if (!userId || !connectionUp())
        return false;
    // One row only: the list removes one of two equal contacts, so must the
    // directory, or the one still shown would be gone at the next login.
    return write("delete contact", [&](mysqlpp::Query &query) {
        query << "DELETE FROM userlist WHERE userid = %0q AND user = %1q AND host = %2q LIMIT 1";
        query.parse();
        mysqlpp::SQLQueryParms parameters;
        parameters << *userId << user << host;
        query.execute(parameters);
    });
}
