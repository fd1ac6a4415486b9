#pragma once

#include <QApplication>
#include <QMetaMethod>
#include <QMetaObject>
#include <QPushButton>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <functional>

// Helpers shared by the window tests. They run on the offscreen platform
// from the build directory, where the resources are.
namespace windowtest {

// "signal signal_x(QString,QString) user,host" for every method the class
// itself declares, in meta-object order.
inline QStringList methodTable(const QMetaObject &meta) {
    QStringList rows;
    for (int i = meta.methodOffset(); i < meta.methodCount(); ++i) {
        const QMetaMethod method = meta.method(i);
        const char *kind = method.methodType() == QMetaMethod::Signal ? "signal" : "slot";
        rows << QString("%1 %2 %3")
                    .arg(kind, QString::fromLatin1(method.methodSignature()),
                         QString::fromLatin1(method.parameterNames().join(',')));
    }
    return rows;
}

// Runs `open`, which shows a modal dialog and returns when it ends; `act`
// gets the dialog once it is up and finishes it.
inline void withModal(const std::function<void()> &open, const std::function<void(QWidget *)> &act) {
    QTimer poll;
    poll.setInterval(5);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (QWidget *dialog = QApplication::activeModalWidget()) {
            poll.stop();
            act(dialog);
        }
    });
    poll.start();
    open();
}

inline QPushButton *buttonWithText(QWidget *parent, const QString &text) {
    for (QPushButton *button : parent->findChildren<QPushButton *>())
        if (button->text() == text)
            return button;
    return nullptr;
}

// Lets queued signals run until `done` holds or the time is up.
inline bool waitUntil(const std::function<bool()> &done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > limit.count())
            return false;
        QTest::qWait(20);
    }
    return true;
}

} // namespace windowtest
