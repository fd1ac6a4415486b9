#pragma once

#include <memory>
#include <string>
#include <vector>

struct ContactRecord {
    std::string user;
    std::string name;
    std::string host;
};

// The longest user or host of a contact, in characters: what the
// directory's columns hold. Both programs take the same contacts.
constexpr int contactFieldMaxLength = 255;

class DirectoryDatabase;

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
    // The deleter travels with the pointer, so quorconf-lite, which has no
    // DirectoryDatabase to destroy, can still build and release lists.
    using OwnedDirectory = std::unique_ptr<DirectoryDatabase, void (*)(DirectoryDatabase *)>;

    void append(std::string user, std::string name, std::string host);
    bool eraseFirst(const std::string &user, const std::string &host);

    std::vector<ContactRecord> contacts;
    OwnedDirectory directory; // none for the start list and in quorconf-lite
};
