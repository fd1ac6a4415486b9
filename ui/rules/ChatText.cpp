#include "ChatText.h"

namespace rules {

QString chatLine(const QString &peerUser, const QString &text, bool mine) {
    QString shown = text;
    shown.remove(QStringLiteral("<invite>")).remove(QStringLiteral("</invite>"));
    const QString speaker = mine ? QStringLiteral("I say :") : peerUser.toHtmlEscaped() + " says :";
    return "<strong>" + speaker + "</strong><br/>" + shown.toHtmlEscaped() + "<br/>";
}

QString statusLine(const QString &text) { return "<strong>" + text.toHtmlEscaped() + "</strong><br/>"; }

QString plainLine(const QString &text) { return "<span>" + text.toHtmlEscaped() + "</span>"; }

} // namespace rules
