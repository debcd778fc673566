#pragma once
// Text the program did not write itself (service data, file data, the user's names and texts, library error
// texts) goes into widgets as text. A Qt label reads anything that looks like markup as rich text (links that Qt
// opens itself, styles, tables whose layout can take minutes), so the labels of the program's windows are made
// here, plain: a label that is to carry markup the program wrote itself asks for it (setTextFormat), and outside
// text in that markup goes through HtmlEscapeText.

#include <QLabel>
#include <QString>
#include <QStringView>

class TextLabel : public QLabel {
public:
    explicit TextLabel(QWidget* parent = nullptr);
    TextLabel(const QString& text, QWidget* parent = nullptr);
};

// Outside text for a widget that takes "&" as a mnemonic (group box titles, buttons, tab texts): each "&" doubled.
QString MnemonicFree(QStringView text);

// A tool tip's text: Qt reads one that looks like markup as rich text, so such a text is handed over escaped.
QString PlainToolTip(const QString& text);
