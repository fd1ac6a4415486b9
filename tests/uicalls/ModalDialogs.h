#pragma once
// Finishes the next modal file dialog from inside its own event loop, the
// way a person would: the path typed into the name field, then accepted.

#include <QApplication>
#include <QDialog>
#include <QFileDialog>
#include <QLineEdit>
#include <QTimer>

#include <functional>
#include <memory>

// Chooses `file` in the next modal file dialog, or cancels it when `file`
// is empty; stores its caption when asked to.
inline void answerFileDialog(const QString &file, QString *caption) {
    auto finish = std::make_shared<std::function<void()>>();
    *finish = [file, caption, finish] {
        auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
        auto *name = dialog ? dialog->findChild<QLineEdit *>("fileNameEdit") : nullptr;
        if (!name) {
            QTimer::singleShot(10, *finish);
            return;
        }
        if (caption)
            *caption = dialog->windowTitle();
        if (file.isEmpty()) {
            dialog->reject();
            return;
        }
        name->setText(file);
        static_cast<QDialog *>(dialog)->accept();
    };
    QTimer::singleShot(0, *finish);
}
