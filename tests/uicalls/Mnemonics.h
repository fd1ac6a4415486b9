#pragma once
// What a button or menu entry draws for a text with mnemonic markup, as Qt
// documents it: "&&" draws one "&", an "&" before another character draws
// nothing and underlines that character.

#include <QKeySequence>
#include <QString>

struct DrawnLabel {
    QString text;
    QString underlined; // the underlined part; empty when none
};

inline DrawnLabel drawnLabel(const QString &markup) {
    DrawnLabel drawn;
    for (qsizetype i = 0; i < markup.size(); ++i) {
        if (markup.at(i) != '&' || i + 1 == markup.size()) {
            drawn.text += markup.at(i);
        } else if (markup.at(++i) == '&') {
            drawn.text += '&';
        } else {
            drawn.underlined += markup.at(i);
            drawn.text += markup.at(i);
        }
    }
    return drawn;
}
