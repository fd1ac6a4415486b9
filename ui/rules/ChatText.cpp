#include "ChatText.h"

#include "PeerText.h"

namespace rules {

namespace {

QString isolate(const QString &text) { return QChar(0x2068) + text + QChar(0x2069); }

} // namespace

QString isolated(const QString &text) { return isolate(shownName(text)); }

QString chatLine(const QString &peerUser, const QString &text, bool mine) {
    QString shown = text;
    shown.remove(QStringLiteral("<invite>")).remove(QStringLiteral("</invite>"));
    shown.replace(QChar(0), QChar::ReplacementCharacter);
    const QString speaker = mine ? QStringLiteral("I say :") : isolated(peerUser).toHtmlEscaped() + " says :";
    return "<strong>" + speaker + "</strong><br/>" + isolate(shown).toHtmlEscaped() + "<br/>";
}

QString statusLine(const QString &text) { return "<strong>" + text.toHtmlEscaped() + "</strong><br/>"; }

QString plainLine(const QString &text) { return "<span>" + text.toHtmlEscaped() + "</span>"; }

} // namespace rules
