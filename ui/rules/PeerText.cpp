#include "PeerText.h"

#include <QList>
#include <QTextBoundaryFinder>

namespace rules {

namespace {

bool directionalFormatting(char16_t c) {
    return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) ||
           (c >= 0x2066 && c <= 0x2069);
}

// Where each of the first `most` whole characters of `text` ends.
QList<qsizetype> characterEnds(const QString &text, int most) {
    QList<qsizetype> ends;
    QTextBoundaryFinder characters(QTextBoundaryFinder::Grapheme, text);
    while (ends.size() < most && characters.toNextBoundary() > 0)
        ends << characters.position();
    return ends;
}

} // namespace

QString shownName(const QString &name) {
    QString shown;
    shown.reserve(name.size());
    for (const QChar c : name) {
        if (c.category() == QChar::Other_Control || directionalFormatting(c.unicode()))
            shown += "\\u" + QString::number(c.unicode(), 16).toUpper().rightJustified(4, '0');
        else
            shown += c;
    }
    return shown;
}

QString shortName(const QString &name) {
    const QString shown = shownName(name);
    const QList<qsizetype> ends = characterEnds(shown, shortNameLength + 1);
    if (ends.size() <= shortNameLength)
        return shown;
    return shown.left(ends.at(shortNameLength - 2)) + QChar(0x2026);
}

QString titleName(const QString &name) {
    return shortName(name).replace(QStringLiteral("[*]"), QStringLiteral("[*][*]"));
}

QString withoutMnemonic(const QString &text) {
    QString shown = text;
    return shown.replace(QChar('&'), QStringLiteral("&&"));
}

QString withMnemonic(const QString &text) {
    if (characterEnds(text, 1).value(0) != 1)
        return withoutMnemonic(text);
    const QChar first = text.at(0);
    if (first == '&' || first.isSpace() || !first.isPrint() || first.isSurrogate())
        return withoutMnemonic(text);
    return "&" + QString(first) + withoutMnemonic(text.mid(1));
}

} // namespace rules
