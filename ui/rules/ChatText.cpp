#include "ChatText.h"

namespace rules {

QString isolated(const QString &text) {
    QString shown = text;
    shown.replace(QChar(0), QChar::ReplacementCharacter);
    return QChar(0x2068) + shown + QChar(0x2069);
}

QString chatLine(const QString &peerUser, const QString &text, bool mine) {
    QString shown = text;
    shown.remove(QStringLiteral("<invite>")).remove(QStringLiteral("</invite>"));
    const QString speaker = mine ? QStringLiteral("I say :") : isolated(peerUser).toHtmlEscaped() + " says :";
    return "<strong>" + speaker + "</strong><br/>" + isolated(shown).toHtmlEscaped() + "<br/>";
}

QString statusLine(const QString &text) { return "<strong>" + text.toHtmlEscaped() + "</strong><br/>"; }

QString plainLine(const QString &text) { return "<span>" + text.toHtmlEscaped() + "</span>"; }

} // namespace rules
