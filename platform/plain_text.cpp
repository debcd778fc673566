/*
 * Makes labels, mnemonic texts, tool tips and set-apart texts from outside text, so that Qt shows
 * such text as it is written.
 */
#include "platform/plain_text.h"

#include "core/html_text.h"

#include <QTextDocument>

#include <algorithm>

TextLabel::TextLabel(QWidget* parent)
    : TextLabel(QString(), parent)
{
}

TextLabel::TextLabel(const QString& text, QWidget* parent)
    : QLabel(parent)
{
    setTextFormat(Qt::PlainText);
    setOpenExternalLinks(false);
    setText(text);
}

QString MnemonicFree(QStringView text)
{
    QString out = text.toString();
    // "A&B" becomes "A&&B", which Qt shows as A&B.
    out.replace(u'&', QStringLiteral("&&"));
    return out;
}

QString PlainToolTip(const QString& text)
{
    // Only text Qt would take as markup is converted; other text comes back unchanged.
    return Qt::mightBeRichText(text) ? Qt::convertFromPlainText(text, Qt::WhiteSpaceNormal) : text;
}

ApartText SetApart(QStringView text, qsizetype limit)
{
    if (text.size() <= limit)
        return ApartText(BidiIsolatedText(text));
    // One unit is kept for the "…": with limit 400, 399 units of text come before it. A high
    // surrogate at the cut moves the cut back one unit.
    qsizetype cut = std::max<qsizetype>(limit - 1, 0);
    if (cut > 0 && text[cut - 1].isHighSurrogate())
        --cut;
    return ApartText(BidiIsolatedText(text.left(cut)) + QChar(0x2026));
}
