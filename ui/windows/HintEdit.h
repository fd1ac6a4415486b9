#pragma once

#include <QLineEdit>
#include <QString>

class QFocusEvent;
class QMouseEvent;

// A line edit that starts with a hint as real text. While the hint is
// untouched, any focus (Tab, click, the window coming up) and any click
// select all of it, so the first key typed replaces it rather than landing
// inside it; taken as it stands, the text is the hint.
class HintEdit : public QLineEdit {
public:
    HintEdit(const QString &hint, QWidget *parent);

protected:
    void focusInEvent(QFocusEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;

private:
    // Still the hint it started with, never edited by the user.
    bool holdsUntouchedHint() const;
    void selectUntouchedHint();

    QString hint;
};
