#pragma once
// A user's click on the light view: on the first occurrence of a text, or on the last.

#include "platform/light_view.h"

#include <gtest/gtest.h>

#include <QTest>
#include <QTextCursor>
#include <QTextDocument>

inline void ClickText(LightView& view, const QString& text, bool last = false)
{
    QTextCursor cursor
        = last ? view.document()->find(text, view.document()->characterCount(), QTextDocument::FindBackward)
               : view.document()->find(text);
    ASSERT_FALSE(cursor.isNull()) << text.toStdString();
    cursor.setPosition(cursor.selectionStart() + 1);
    const QRect rect = view.cursorRect(cursor);
    QTest::mouseClick(view.viewport(), Qt::LeftButton, Qt::NoModifier, rect.center());
}

// A click on the middle of the first occurrence of a text, for texts of a sign or two (ClickText clicks just
// after the first character, which for a single sign is its right edge).
inline void ClickMiddleOf(LightView& view, const QString& text)
{
    const QTextCursor found = view.document()->find(text);
    ASSERT_FALSE(found.isNull()) << text.toStdString();
    QTextCursor start(found);
    start.setPosition(found.selectionStart());
    QTextCursor end(found);
    end.setPosition(found.selectionEnd());
    const QRect a = view.cursorRect(start);
    const QRect b = view.cursorRect(end);
    QTest::mouseClick(view.viewport(), Qt::LeftButton, Qt::NoModifier,
                      QPoint((a.left() + b.right()) / 2, a.center().y()));
}
