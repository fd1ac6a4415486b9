// quorconf-lite's contact list: every login starts empty and nothing is stored.
#include "ContactList.h"

ContactList::ContactList(std::string /*user*/, std::string /*password*/, std::string /*server*/)
    : ContactList()
{
}

bool ContactList::add(std::string user, std::string name, std::string host)
{
    append(std::move(user), std::move(name), std::move(host));
    return true;
}

bool ContactList::remove(std::string user, std::string host)
{
    const auto match = firstOf(user, host);
    if (match != contacts.end())
        contacts.erase(match);
    return true;
}
