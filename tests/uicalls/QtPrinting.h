#pragma once
// Lets test failures print Qt strings and the lines of the rich-text views.

#include <QString>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextDocument>

#include <ostream>

QT_BEGIN_NAMESPACE
inline void PrintTo(const QString &text, std::ostream *out) { *out << '"' << text.toStdString() << '"'; }
QT_END_NAMESPACE

// Text as a view shows it: the isolates around a person's text draw nothing.
inline QString shown(QString text) { return text.remove(QChar(0x2068)).remove(QChar(0x2069)); }

// The last line shown in a view: "<br/>" breaks a paragraph into lines.
inline QString lastLine(QTextBrowser *view) {
    const QStringList lines = shown(view->document()->lastBlock().text()).split(QChar(0x2028), Qt::SkipEmptyParts);
    return lines.isEmpty() ? QString() : lines.last();
}

// Every paragraph a view shows, in order, its lines joined by " | ".
inline QStringList paragraphs(QTextBrowser *view) {
    QStringList all;
    for (QTextBlock block = view->document()->begin(); block.isValid(); block = block.next())
        all << shown(block.text()).split(QChar(0x2028), Qt::SkipEmptyParts).join(" | ");
    return all;
}
