#pragma once

#include <QString>
#include <QStringList>

#include <optional>

class QWidget;

// The small modal dialogs of the login window and the tool bar: one or two
// labelled line edits with pre-filled texts, a confirm button and "&Cancel",
// placed at fixed geometries.
struct TextDialog {
    const char *title;
    const char *firstLabel;
    const char *firstText;
    const char *secondLabel; // nullptr: one field only
    const char *secondText;
    const char *confirm;
    int buttonsY; // top of the two buttons
    int maxLength = 0; // longest text an edit takes; 0: Qt's own limit
    // Why the texts cannot be taken, shown in the dialog, which stays open;
    // an empty text takes them. nullptr: any texts are taken.
    QString (*refusal)(const QStringList &texts) = nullptr;

    // Runs the dialog modally. The edits' texts as they stand when it was
    // confirmed, untrimmed; nothing when it was cancelled or closed.
    // `unmanagedOpener`, a window that bypasses the window manager, steps
    // below the dialog while it runs and has the keyboard again after it.
    std::optional<QStringList> ask(QWidget *unmanagedOpener = nullptr) const;
};
