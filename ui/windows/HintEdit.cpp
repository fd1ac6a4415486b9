#include "HintEdit.h"

#include <QFocusEvent>
#include <QMouseEvent>

HintEdit::HintEdit(const QString &hint, QWidget *parent) : QLineEdit(hint, parent), hint(hint) {}

bool HintEdit::holdsUntouchedHint() const { return !isModified() && text() == hint; }

void HintEdit::selectUntouchedHint() {
    if (holdsUntouchedHint())
        selectAll();
}

// Qt itself selects all only for Tab and shortcuts; a window coming up or
// a click leaves the cursor after the hint.
void HintEdit::focusInEvent(QFocusEvent *event) {
    QLineEdit::focusInEvent(event);
    selectUntouchedHint();
}

// The press has placed the cursor by now; the hint is selected again.
void HintEdit::mousePressEvent(QMouseEvent *event) {
    QLineEdit::mousePressEvent(event);
    selectUntouchedHint();
}
