#pragma once

#include <memory>
#include <string>
#include <vector>

struct ContactRecord {
    std::string user;
    std::string name;
    std::string host;
};

class ContactStore;

// The logged-in user's contacts in load order, then in the order added.
// In quorconf every change is written through to the directory; in
// quorconf-lite the list lives in memory only.
class ContactList {
public:
    ContactList();
    ContactList(std::string user, std::string password, std::string server);
    ~ContactList();
    ContactList(const ContactList &) = delete;
    ContactList &operator=(const ContactList &) = delete;

    int size() const;
    ContactRecord getContact(int index) const; // throws std::out_of_range
    int find(std::string user, std::string host) const;
    void add(std::string user, std::string name, std::string host);
    void remove(std::string user, std::string host);

private:
    std::vector<ContactRecord> contacts;
    std::unique_ptr<ContactStore> directory; // none for the start list and in quorconf-lite
};
