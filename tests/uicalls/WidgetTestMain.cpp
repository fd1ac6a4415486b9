// Widget tests run inside one QApplication, on the offscreen platform unless
// QT_QPA_PLATFORM names another.
#include <QApplication>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

int main(int argc, char **argv) {
    // Offscreen unless a test runs on a display of its own.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    int result = 0;
    {
        QApplication app(argc, argv);
        ::testing::InitGoogleTest(&argc, argv);
        result = RUN_ALL_TESTS();
    }
    // Sound files still loading on the multimedia sample thread crash the
    // process if it exits under them; give the last loads time to finish.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    return result;
}
