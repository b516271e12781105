/*
 * Keeps outside text literal: ampersands doubled, tool tips escaped into a preformatted paragraph,
 * labels fixed to plain text.
 */
#include "OVUI/Support/PlainText.h"

#include <QLabel>

namespace PlainText {

QString mnemonicFree(const QString& text)
{
    QString escaped = text;
    escaped.replace(u'&', QStringLiteral("&&"));
    return escaped;
}

QString toolTip(const QString& text)
{
    if (text.isEmpty())
        return text;
    QString html = text.toHtmlEscaped();
    // Escaping comes first so the inserted <br> tags stay markup; "a<b\nc" becomes "a&lt;b<br>c".
    html.replace(QLatin1Char('\n'), QStringLiteral("<br>"));
    return QStringLiteral("<p style=\"white-space:pre\">") + html + QStringLiteral("</p>");
}

QLabel* label(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    return label;
}

}  // namespace PlainText
