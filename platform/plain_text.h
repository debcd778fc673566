#pragma once
// Text the program did not write itself (service data, file data, the user's names and texts, library error
// texts) goes into widgets as text. A Qt label reads anything that looks like markup as rich text (links that Qt
// opens itself, styles, tables whose layout can take minutes), so the labels of the program's windows are made
// here, plain: a label that is to carry markup the program wrote itself asks for it (setTextFormat), and outside
// text in that markup goes through HtmlEscapeText.

#include <QLabel>
#include <QString>
#include <QStringView>

#include <type_traits>
#include <utility>

class TextLabel : public QLabel {
public:
    explicit TextLabel(QWidget* parent = nullptr);
    TextLabel(const QString& text, QWidget* parent = nullptr);
};

// Outside text for a widget that takes "&" as a mnemonic (group box titles, buttons, tab texts): each "&" doubled.
QString MnemonicFree(QStringView text);

// A tool tip's text: Qt reads one that looks like markup as rich text, so such a text is handed over escaped.
QString PlainToolTip(const QString& text);

// Outside text (a name, a model code, a card field) set apart for a sentence of the program's words in a widget:
// right-to-left text or text with bidi controls goes between a left-to-right mark with a first strong isolate and
// its pop, every control it opens closed there and every closer of its own that closes nothing it opened dropped,
// so it can turn neither the words beside it nor their punctuation and numbers (BidiIsolatedText). Made only by
// SetApart; Sentence takes nothing else but numbers, and scripts/check-widget-sentences finds an outside field
// joined to the program's words past it.
class ApartText {
public:
    const QString& Text() const { return text_; }

private:
    explicit ApartText(QString text)
        : text_(std::move(text))
    {
    }
    friend ApartText SetApart(QStringView text, qsizetype limit);
    QString text_;
};

// Text past limit UTF-16 units is cut there with "…" (never inside a surrogate pair): no window shows more of
// one name, and a megabyte-long one would hold the window that lays it out.
inline constexpr qsizetype kApartLimit = 400;
ApartText SetApart(QStringView text, qsizetype limit = kApartLimit);

namespace sentence_parts {
inline QString Part(const ApartText& text) { return text.Text(); }
template <class Number, std::enable_if_t<std::is_arithmetic_v<Number>, int> = 0> QString Part(Number n)
{
    return QString::number(n);
}
} // namespace sentence_parts

// The program's words with each part in the place of its %1..%9: outside text set apart, or a number.
template <class... Parts> QString Sentence(QStringView words, const Parts&... parts)
{
    static_assert(sizeof...(Parts) > 0);
    return words.toString().arg(sentence_parts::Part(parts)...);
}
