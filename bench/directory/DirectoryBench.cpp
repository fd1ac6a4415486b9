// Times quorconf's contact list against a real directory server: a login
// whose user has 5 000 stored contacts, and add/remove round trips.
// Uses directoryHost/directoryPort like the program; the run_directory_bench
// target provides a private server.
#include "BenchFigures.h"
#include "ContactList.h"
#include "DirectoryDatabase.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double millisecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Each vector gets one entry per login, so five entries each.
struct LoginTimes {
    std::vector<double> total;  // login to a loaded list
    std::vector<double> lookUp; // connect and find the user by its password hash
    std::vector<double> load;   // read the stored contacts
};

// A few logins.
LoginTimes loginMilliseconds(const std::string &user, int expectedSize)
{
    std::vector<double> totals, lookUps, loads;
    // Each pass times a whole ContactList login. It then times a separate DirectoryDatabase
    // connection and its load, so lookUp and load come from a second connection rather than being
    // parts of the total.
    for (int i = 0; i < 5; ++i) {
        Clock::time_point start = Clock::now();
        ContactList list(user, "secret", "127.0.0.1:5060");
        totals.push_back(millisecondsSince(start));
        // A wrong contact count is only reported; it does not change the exit status.
        if (list.size() != expectedSize)
            std::fprintf(stderr, "login loaded %d contacts, expected %d\n", list.size(), expectedSize);

        start = Clock::now();
        DirectoryDatabase directory(user, "secret", "127.0.0.1:5060");
        lookUps.push_back(millisecondsSince(start));
        start = Clock::now();
        directory.loadContacts();
        loads.push_back(millisecondsSince(start));
    }
    return {totals, lookUps, loads};
}

} // namespace

int main()
{
    constexpr int storedContacts = 5000;
    constexpr int roundTrips = 1000;
    // The steady clock's count makes the user names new on each run, so contacts stored by earlier
    // runs are never loaded.
    const std::string tag = std::to_string(Clock::now().time_since_epoch().count());
    const std::string emptyUser = "bench-empty-" + tag;
    const std::string fullUser = "bench-full-" + tag;

    {
        ContactList list(fullUser, "secret", "127.0.0.1:5060");
        const Clock::time_point start = Clock::now();
        for (int i = 0; i < storedContacts; ++i)
            list.add("contact" + std::to_string(i), "contact" + std::to_string(i), "127.0.0.1:5060");
        std::printf("store %d contacts one by one: %.0f ms (%.3f ms each)\n", storedContacts, millisecondsSince(start),
                    millisecondsSince(start) / storedContacts);
    }

    {
        // Built once and dropped so that the empty user has already been logged in once before its
        // timed logins.
        ContactList create(emptyUser, "secret", "127.0.0.1:5060");
    }
    for (const auto &[user, size] : {std::pair{emptyUser, 0}, std::pair{fullUser, storedContacts}}) {
        const LoginTimes times = loginMilliseconds(user, size);
        // This gives the names directory.login_0_contacts and directory.login_5000_contacts, each
        // with .password_check and .loading variants.
        const std::string name = "directory.login_" + std::to_string(size) + "_contacts";
        printFigure(name, times.total, "ms");
        printFigure(name + ".password_check", times.lookUp, "ms");
        printFigure(name + ".loading", times.load, "ms");
    }

    ContactList list(fullUser, "secret", "127.0.0.1:5060");
    const Clock::time_point start = Clock::now();
    for (int i = 0; i < roundTrips; ++i) {
        // Each add is undone by a remove, so the list size stays at storedContacts. The exit
        // status below depends on that.
        list.add("roundtrip", "roundtrip", "h");
        list.remove("roundtrip", "h");
    }
    const double total = millisecondsSince(start);
    std::printf("%d add/remove round trips on a %d-contact list: %.0f ms (%.3f ms each)\n", roundTrips,
                storedContacts, total, total / roundTrips);
    // This is the mean per round trip. For example, a total of 2000 ms over 1000 round trips gives
    // 2 ms.
    printFigure("directory.add_remove_round_trip", {total / roundTrips}, "ms");
    return list.size() == storedContacts ? 0 : 1;
}
