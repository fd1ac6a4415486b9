// Widget tests run on the offscreen platform inside one QApplication.
#include <QApplication>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

int main(int argc, char **argv) {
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
