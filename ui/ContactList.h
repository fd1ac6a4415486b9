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
// In quorconf every change is written through to the directory and the list
// changes only when the directory took it; in quorconf-lite the list lives
// in memory only and every change succeeds.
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
    // Each false when the directory could not store the change; the list
    // is then unchanged. Removing a contact that is not listed succeeds.
    bool add(std::string user, std::string name, std::string host);
    bool remove(std::string user, std::string host);
    // False when the directory could not be read at login: the list is not
    // the user's stored contacts, and changes to it cannot be stored.
    bool loaded() const;

private:
    // The deleter travels with the pointer, so quorconf-lite, which has no
    // DirectoryDatabase to destroy, can still build and release lists.
    using OwnedDirectory = std::unique_ptr<DirectoryDatabase, void (*)(DirectoryDatabase *)>;

    void append(std::string user, std::string name, std::string host);
    // The first record of that user and host, or contacts.end().
    std::vector<ContactRecord>::iterator firstOf(const std::string &user, const std::string &host);

    std::vector<ContactRecord> contacts;
    bool loadedAtLogin = true;
    OwnedDirectory directory; // none for the start list and in quorconf-lite
};
