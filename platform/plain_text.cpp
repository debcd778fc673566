#include "platform/plain_text.h"

#include <QTextDocument>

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
    out.replace(u'&', QStringLiteral("&&"));
    return out;
}

QString PlainToolTip(const QString& text)
{
    return Qt::mightBeRichText(text) ? Qt::convertFromPlainText(text, Qt::WhiteSpaceNormal) : text;
}
