#include "ChatText.h"

#include "PeerText.h"

namespace rules {

namespace {

QString isolate(const QString &text) { return QChar(0x2068) + text + QChar(0x2069); }

// A message as a chat line shows it: the invitation tags left out, the
// group between them kept.
QString messageHtml(const QString &text) {
    QString shown = text;
    shown.remove(QStringLiteral("<invite>")).remove(QStringLiteral("</invite>"));
    shown.replace(QChar(0), QChar::ReplacementCharacter);
    return isolate(shown).toHtmlEscaped();
}

} // namespace

QString isolated(const QString &text) { return isolate(shownName(text)); }

QString chatLine(const QString &peerUser, const QString &text, bool mine) {
    const QString speaker = mine ? QStringLiteral("I say :") : isolated(peerUser).toHtmlEscaped() + " says :";
    return "<strong>" + speaker + "</strong><br/>" + messageHtml(text) + "<br/>";
}

QString undeliveredLine(const QString &peerUser, const QString &text, int code, const QString &reason) {
    QString why;
    if (code == 0)
        why = reason + ": the message was not sent";
    else if (code == 408)
        why = QStringLiteral("Not delivered: no answer");
    else if (code == 404 || code == 480)
        why = "Not delivered: " + isolated(peerUser) + " is not registered";
    else
        why = "Not delivered: " + isolated(QString::number(code) + " " + reason);
    return "<strong>" + why.toHtmlEscaped() + "</strong><br/>" + messageHtml(text) + "<br/>";
}

QString statusLine(const QString &text) { return "<strong>" + text.toHtmlEscaped() + "</strong><br/>"; }

QString plainLine(const QString &text) { return "<span>" + text.toHtmlEscaped() + "</span>"; }

} // namespace rules
