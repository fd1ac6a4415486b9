#pragma once

#include "ContactList.h"
#include "ListenerList.h"
#include "SipUserAgent.h"

#include <memory>
#include <string>

// The one application object: joins the windows to the SIP side and holds
// the user's contact list. Every operation runs on the main thread and
// forwards its arguments unchanged.
class AppController {
public:
    AppController();

    void login(std::string user, std::string password, std::string server);
    void unregister(std::string user, std::string name, std::string server);
    void call(std::string user, std::string name, std::string host);
    void refer(std::string user, std::string host, std::string groupUser, std::string groupHost);
    void subscribe(std::string user, std::string name, std::string host);
    void unsubscribe(std::string user, std::string name, std::string host);
    void acceptIncomingCall(std::string user, std::string host);
    void rejectIncomingCall(std::string user, std::string host);
    void sendMessageTo(std::string user, std::string host, std::string text);
    void endCall(std::string user, std::string host);
    void setRecordFile(std::string file, bool on);
    void setInputFile(std::string file, bool on);
    void setMediaIp(std::string ip);
    void callContact(int index);
    int findContact(std::string user, std::string host);
    // False when the directory could not store the change: the list is as before.
    bool removeContact(std::string user, std::string host);
    bool addContact(std::string user, std::string host);
    // Loads what calls' audio is made of in the background; main calls it
    // once the login window is up, so that neither that window nor the first
    // call waits for it.
    void prepareCalls();
    // Stops and joins the SIP side's threads; ends the process at once when
    // they do not stop in time.
    void shutdown();

    ListenerList listenerList;
    SipUserAgent userAgent;
    std::unique_ptr<ContactList> contactList;
    bool loggedIn = false;
};
