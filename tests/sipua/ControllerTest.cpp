#include "AppController.h"
#include "ConferencingSession.h"

#include <gst/gst.h>
#include <gtest/gtest.h>

#include <stdexcept>

namespace {

TEST(AppController, AddContactUsesTheUserAsName) {
    AppController controller;
    controller.addContact("bob", "h:5060");
    ASSERT_EQ(controller.contactList->size(), 1);
    ContactRecord record = controller.contactList->getContact(0);
    EXPECT_EQ(record.user, "bob");
    EXPECT_EQ(record.name, "bob");
    EXPECT_EQ(record.host, "h:5060");
    EXPECT_EQ(controller.findContact("bob", "h:5060"), 0);
    controller.removeContact("bob", "h:5060");
    EXPECT_EQ(controller.findContact("bob", "h:5060"), -1);
    controller.shutdown();
}

TEST(AppController, LoginAfterLoggedInDoesNothing) {
    AppController controller;
    controller.addContact("bob", "h");
    controller.loggedIn = true;
    controller.login("alice", "pw", "127.0.0.1:9");
    // The list was not replaced by a fresh one for the login.
    EXPECT_EQ(controller.contactList->size(), 1);
    controller.shutdown();
}

TEST(AppController, CallContactOutsideTheListCallsNothing) {
    AppController controller;
    EXPECT_THROW(controller.callContact(0), std::out_of_range);
    controller.shutdown();
}

// Loading the media framework while the login window is being built slows
// the start down: the SIP side comes up without it, and the program loads it
// once its window is up.
TEST(AppController, StartsWithoutTheMediaFrameworkAndLoadsItWhenAsked) {
    AppController controller;
    // Would see the end of any loading the start had begun.
    ConferencingSession::awaitPreparation();
    EXPECT_FALSE(gst_is_initialized());
    controller.prepareCalls();
    ConferencingSession::awaitPreparation();
    EXPECT_TRUE(gst_is_initialized());
    controller.shutdown();
}

} // namespace
