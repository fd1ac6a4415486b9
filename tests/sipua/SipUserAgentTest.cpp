#include "RecordingListener.h"
#include "SipUserAgent.h"
#include "ThreadCount.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <map>
#include <thread>
#include <vector>

namespace {

TEST(SipUserAgent, CommandsFromManyThreadsRunInPostingOrderAndAllBeforeShutdown) {
    ListenerList listeners;
    SipUserAgent agent(&listeners);
    constexpr int posters = 4, perPoster = 500;

    std::map<int, std::vector<int>> seen; // touched only on the dialog thread
    std::vector<std::thread> threads;
    for (int p = 0; p < posters; ++p)
        threads.emplace_back([&, p] {
            for (int i = 0; i < perPoster; ++i)
                agent.post([&seen, p, i] { seen[p].push_back(i); });
        });
    for (auto &t : threads)
        t.join();
    agent.shutdown();

    ASSERT_EQ(seen.size(), static_cast<size_t>(posters));
    for (auto &[poster, order] : seen) {
        ASSERT_EQ(order.size(), static_cast<size_t>(perPoster)) << "poster " << poster;
        for (int i = 0; i < perPoster; ++i)
            ASSERT_EQ(order[i], i) << "poster " << poster;
    }
}

TEST(SipUserAgent, PostingDoesNotWaitForTheDialogThread) {
    ListenerList listeners;
    SipUserAgent agent(&listeners);
    std::promise<void> release;
    auto released = release.get_future().share();
    agent.post([released] { released.wait(); });
    // The dialog thread is blocked; posting more must still return at once.
    std::atomic<int> ran{0};
    for (int i = 0; i < 100; ++i)
        agent.post([&ran] { ++ran; });
    EXPECT_EQ(ran.load(), 0);
    release.set_value();
    agent.shutdown();
    EXPECT_EQ(ran.load(), 100);
}

TEST(SipUserAgent, NoThreadIsLeftAfterShutdown) {
    int before = threadCount();
    for (int round = 0; round < 3; ++round) {
        ListenerList listeners;
        auto agent = std::make_unique<SipUserAgent>(&listeners);
        EXPECT_GT(threadCount(), before);
        agent->shutdown();
        agent.reset();
        EXPECT_EQ(threadCount(), before) << "round " << round;
    }
}

TEST(SipUserAgent, BadAddressesAndRequestsBeforeLoginSendNothingAndKeepTheDialogThread) {
    RecordingListener listener;
    ListenerList listeners;
    listeners.addListener(&listener);
    SipUserAgent agent(&listeners);

    // Nothing registered yet: these have no own address to send from.
    agent.call("bob", "bob", "127.0.0.1:9");
    agent.sendMessageTo("bob", "127.0.0.1:9", "hi");
    agent.subscribe("bob", "bob", "127.0.0.1:9");
    agent.unsubscribe("bob", "bob", "127.0.0.1:9");
    agent.unregister("alice", "alice", "127.0.0.1:9");
    agent.endCall("bob", "127.0.0.1:9");
    agent.acceptIncomingCall("bob", "127.0.0.1:9");
    agent.rejectIncomingCall("bob", "127.0.0.1:9");
    agent.processAnswer("bob", "127.0.0.1:9");
    agent.renewMediaSession();
    // Texts that make no SIP URI.
    agent.registerUser("a b", "pw", "");
    agent.registerUser("alice", "pw", "host:notaport");
    agent.call("", "", "");
    agent.refer("x", "x", "bad host", "", "");

    std::promise<void> reached;
    agent.post([&] { reached.set_value(); });
    ASSERT_EQ(reached.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
    agent.shutdown();
    // The calls and the message report that they did not go out, so their
    // windows stop ringing or say the message was not sent.
    EXPECT_EQ(listener.reports(), (std::vector<std::string>{"terminated bob 127.0.0.1:9 unregistered",
                                                            "messageFailed bob 127.0.0.1:9 0 Not registered | hi",
                                                            "terminated   unregistered"}));
}

} // namespace
