#include "TextDialog.h"

#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

std::optional<QStringList> TextDialog::ask() const {
    QDialog dialog;
    dialog.setWindowTitle(title);
    (new QLabel(firstLabel, &dialog))->setGeometry(10, 10, 70, 20);
    auto *first = new QLineEdit(firstText, &dialog);
    first->setGeometry(90, 10, 100, 20);
    QLineEdit *second = nullptr;
    if (secondLabel) {
        (new QLabel(secondLabel, &dialog))->setGeometry(10, 40, 70, 20);
        second = new QLineEdit(secondText, &dialog);
        second->setGeometry(90, 40, 100, 20);
    }
    auto *confirmButton = new QPushButton(confirm, &dialog);
    confirmButton->setGeometry(10, buttonsY, 100, 20);
    auto *cancelButton = new QPushButton("&Cancel", &dialog);
    cancelButton->setGeometry(120, buttonsY, 100, 20);
    QObject::connect(confirmButton, &QPushButton::clicked, &dialog, &QDialog::accept);
    QObject::connect(cancelButton, &QPushButton::clicked, &dialog, &QDialog::reject);

    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    QStringList texts{first->text()};
    if (second)
        texts << second->text();
    return texts;
}
