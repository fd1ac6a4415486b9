// quorconf-lite's contact list: every login starts empty and nothing is stored.
#include "ContactList.h"

ContactList::ContactList(std::string /*user*/, std::string /*password*/, std::string /*server*/)
    : ContactList()
{
}

void ContactList::add(std::string user, std::string name, std::string host)
{
    append(std::move(user), std::move(name), std::move(host));
}

void ContactList::remove(std::string user, std::string host)
{
    eraseFirst(user, host);
}
