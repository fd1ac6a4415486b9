// The in-memory part of the contact list, shared by quorconf and quorconf-lite.
// Each program adds its own constructor, add and remove on top of it.
#include "ContactList.h"

#include "PeerServer.h"

#include <algorithm>
#include <stdexcept>

ContactList::ContactList() : directory(nullptr, nullptr) {}

ContactList::~ContactList() = default;

int ContactList::size() const
{
    return static_cast<int>(contacts.size());
}

ContactRecord ContactList::getContact(int index) const
{
    if (index < 0 || index >= size())
        throw std::out_of_range("contact index " + std::to_string(index) + " outside the list");
    return contacts[static_cast<size_t>(index)];
}

int ContactList::find(std::string user, std::string host) const
{
    int found = -1;
    for (int i = 0; i < size(); ++i) {
        const ContactRecord &record = contacts[static_cast<size_t>(i)];
        if (peer::samePeer(record.user, record.host, user, host))
            found = i;
    }
    return found;
}

void ContactList::append(std::string user, std::string name, std::string host)
{
    contacts.push_back({std::move(user), std::move(name), std::move(host)});
}

std::vector<ContactRecord>::iterator ContactList::firstOf(const std::string &user, const std::string &host)
{
    return std::find_if(contacts.begin(), contacts.end(), [&](const ContactRecord &record) {
        return record.user == user && record.host == host;
    });
}

bool ContactList::loaded() const
{
    return loadedAtLogin;
}
