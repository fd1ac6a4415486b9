#pragma once

#include <QStringList>

#include <optional>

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

    // Runs the dialog modally. The edits' texts as they stand when it was
    // confirmed, untrimmed; nothing when it was cancelled or closed.
    std::optional<QStringList> ask() const;
};
