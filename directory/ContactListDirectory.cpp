// quorconf's contact list: loaded from the directory at login, every change
// written through at once.
#include "ContactList.h"

#include "DirectoryDatabase.h"

ContactList::ContactList(std::string user, std::string password, std::string server)
    : directory(new DirectoryDatabase(std::move(user), std::move(password), std::move(server)),
                [](DirectoryDatabase *database) { delete database; })
{
    directory->loadContacts();
    const std::vector<std::string> users = directory->getUsers();
    const std::vector<std::string> hosts = directory->getHosts();
    for (size_t i = 0; i < users.size() && i < hosts.size(); ++i)
        append(users[i], users[i], hosts[i]);
}

void ContactList::add(std::string user, std::string name, std::string host)
{
    append(user, std::move(name), host);
    if (directory)
        directory->insertContact(std::move(user), std::move(host));
}

void ContactList::remove(std::string user, std::string host)
{
    if (eraseFirst(user, host) && directory)
        directory->deleteContact(std::move(user), std::move(host));
}
