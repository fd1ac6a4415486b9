// What a call leaves behind at the called phone, counted exactly: the heap
// in use (mallinfo2) and the open descriptors over 100 calls, each from a
// caller the phone has not seen before, each denied in its dialog.
#include "Desk.h"
#include "QtPrinting.h"
#include "SippRunner.h"

#include <gtest/gtest.h>

#include <malloc.h>

#include <dirent.h>

#include <iostream>
#include <string>

namespace {

long heapInUse() { return long(mallinfo2().uordblks); }

int openDescriptors() {
    int count = 0;
    if (DIR *dir = opendir("/proc/self/fd")) {
        while (readdir(dir))
            ++count;
        closedir(dir);
    }
    return count;
}

IncomingCall *ringingDialog(const Desk &desk) {
    for (IncomingCall *dialog : desk.window->incomingCalls)
        if (dialog->isVisible() && dialog->undecided())
            return dialog;
    return nullptr;
}

// `calls` calls, one after the other, from callers third1, third2, ...; each
// denied as soon as its dialog shows. True when every one went so.
bool denyCalls(Desk &callee, int calls) {
    testbed::SippRunner callers(std::string(QUOR_UICALLS_SIPP_DIR) + "/uac_ring_denied.xml",
                                {"-s", callee.user.toStdString(), "-m", std::to_string(calls), "-l", "1"}, 300);
    for (int i = 0; i < calls; ++i) {
        if (!settle([&] { return ringingDialog(callee) != nullptr; }))
            return false;
        QTest::mouseClick(ringingDialog(callee)->denyButton, Qt::LeftButton);
    }
    return callers.wait() == 0;
}

// Lets the stack retire the ended transactions (its timers run a few
// seconds after the last ACK) and the windows' deferred deletions run; the
// test's own record of the reports goes too.
void settleDown(Desk &desk) {
    QTest::qWait(6000);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QTest::qWait(100);
    desk.reports.clear();
}

TEST(CallLeaks, HundredCallersLeaveNoHeapOrDescriptorsBehind) {
    Desk callee{"user58", "secret"};
    ASSERT_TRUE(callee.registered);
    // The first calls fill what is made once (sound back end, caches).
    ASSERT_TRUE(denyCalls(callee, 20));
    settleDown(callee);
    const long heap = heapInUse();
    const int descriptors = openDescriptors();
    constexpr int calls = 100;
    ASSERT_TRUE(denyCalls(callee, calls));
    settleDown(callee);
    const long grown = heapInUse() - heap;
    std::cout << "FIGURE heap in use after " << calls << " calls: " << grown << " bytes ("
              << grown / calls << " per call); descriptors " << descriptors << " -> " << openDescriptors()
              << std::endl;
    EXPECT_TRUE(callee.window->incomingCalls.isEmpty());
    EXPECT_EQ(openDescriptors(), descriptors);
    // A dialog kept after its call cost 24 KiB or more, and icons made anew
    // for each 1.7 KiB. Some 130 bytes a call are still left (measured),
    // inside the widget and sound libraries.
    EXPECT_LT(grown, calls * 256L) << "heap in use grew by " << grown << " bytes";
}

} // namespace
