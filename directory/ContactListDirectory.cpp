// quorconf's contact list: loaded from the directory at login, every change
// written through at once and made in the list only once it is stored.
#include "ContactList.h"

#include "DirectoryDatabase.h"

ContactList::ContactList(std::string user, std::string password, std::string server)
    : directory(new DirectoryDatabase(std::move(user), std::move(password), std::move(server)),
                [](DirectoryDatabase *database) { delete database; })
{
    loadedAtLogin = directory->loadContacts();
    const std::vector<std::string> users = directory->getUsers();
    const std::vector<std::string> hosts = directory->getHosts();
    for (size_t i = 0; i < users.size() && i < hosts.size(); ++i)
        append(users[i], users[i], hosts[i]);
}

// A list that could not be loaded takes no change: its rows would show the
// new contacts without the stored ones.
bool ContactList::add(std::string user, std::string name, std::string host)
{
    if (directory && (!loadedAtLogin || !directory->insertContact(user, host)))
        return false;
    append(std::move(user), std::move(name), std::move(host));
    return true;
}

bool ContactList::remove(std::string user, std::string host)
{
    const auto match = firstOf(user, host);
    if (match == contacts.end())
        return true;
    if (directory && !directory->deleteContact(std::move(user), std::move(host)))
        return false;
    contacts.erase(match);
    return true;
}
