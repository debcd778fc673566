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
