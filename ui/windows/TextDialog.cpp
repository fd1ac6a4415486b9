#include "TextDialog.h"

#include "HintEdit.h"

#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace {

constexpr int margin = 10; // around the widgets, as the labels keep from the left and top

QLineEdit *edit(QDialog *dialog, const char *text, int y, int maxLength) {
    auto *result = new HintEdit(text, dialog);
    if (maxLength > 0)
        result->setMaxLength(maxLength);
    result->setGeometry(90, y, 100, 20);
    return result;
}

// The window manager stacks a dialog among its own windows, below any
// window that bypasses it, and when the dialog closes it gives the keyboard
// to one of its own windows. Such an opener therefore steps below the
// dialog while it runs, and comes back up with the keyboard while the
// dialog is still shown: focus that has left the dialog by then is not
// handed on again when it closes.
class DialogOver : public QDialog {
public:
    explicit DialogOver(QWidget *unmanagedOpener) : opener(unmanagedOpener) {
        if (opener)
            opener->lower();
    }
    void done(int result) override {
        if (opener) {
            opener->raise();
            opener->activateWindow();
        }
        QDialog::done(result);
    }

private:
    QWidget *opener;
};

} // namespace

std::optional<QStringList> TextDialog::ask(QWidget *unmanagedOpener) const {
    DialogOver dialog(unmanagedOpener);
    dialog.setWindowTitle(title);
    (new QLabel(firstLabel, &dialog))->setGeometry(10, 10, 70, 20);
    QList<QLineEdit *> edits{edit(&dialog, firstText, 10, maxLength)};
    // Whatever the window manager does on activation, typing starts here.
    edits.first()->setFocus(Qt::OtherFocusReason);
    if (secondLabel) {
        (new QLabel(secondLabel, &dialog))->setGeometry(10, 40, 70, 20);
        edits << edit(&dialog, secondText, 40, maxLength);
    }
    auto *confirmButton = new QPushButton(confirm, &dialog);
    confirmButton->setGeometry(10, buttonsY, 100, 20);
    auto *cancelButton = new QPushButton("&Cancel", &dialog);
    cancelButton->setGeometry(120, buttonsY, 100, 20);

    const auto texts = [&] {
        QStringList result;
        for (const QLineEdit *field : edits)
            result << field->text();
        return result;
    };
    QLabel *reason = nullptr; // made at the first refusal
    QObject::connect(confirmButton, &QPushButton::clicked, &dialog, [&] {
        const QString why = refusal ? refusal(texts()) : QString();
        if (why.isEmpty()) {
            dialog.accept();
            return;
        }
        if (!reason) {
            reason = new QLabel(&dialog);
            reason->setWordWrap(true);
            reason->setGeometry(10, buttonsY + 30, 300, 40);
        }
        reason->setText(why);
        reason->show();
        // The dialog took its size from its widgets before the reason was
        // there: it grows to hold it, with the margin its widgets keep.
        const QRect place = reason->geometry();
        dialog.resize(dialog.size().expandedTo(QSize(place.x() + place.width(), place.y() + place.height()) +
                                               QSize(margin, margin)));
    });
    QObject::connect(cancelButton, &QPushButton::clicked, &dialog, &QDialog::reject);

    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    return texts();
}
