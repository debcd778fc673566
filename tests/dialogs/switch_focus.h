#pragma once
// The filter dialogs' switches by keyboard: Space on a switch turns its field on and puts the focus into it; Space
// again (on the switch) turns it off and the focus stays on the switch.

#include "support/wait_for.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QTest>

#include <string>
#include <utility>
#include <vector>

inline void ExpectSwitchedOnFieldsTakeTheFocus(QDialog& dialog,
                                               const std::vector<std::pair<QCheckBox*, QWidget*>>& switches)
{
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    dialog.activateWindow();
    ASSERT_TRUE(WaitFor([&] { return QApplication::activeWindow() == &dialog; }));
    for (const auto& [box, field] : switches) {
        SCOPED_TRACE(box->text().toStdString() + " at " + std::to_string(field->x()) + ","
                     + std::to_string(field->y()));
        ASSERT_FALSE(field->isEnabled());
        box->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(WaitFor([&] { return QApplication::focusWidget() == box; }));
        QTest::keyClick(box, Qt::Key_Space);
        EXPECT_TRUE(field->isEnabled());
        EXPECT_TRUE(field->hasFocus() || field->isAncestorOf(QApplication::focusWidget()));
        box->setFocus(Qt::BacktabFocusReason);
        QTest::keyClick(box, Qt::Key_Space);
        EXPECT_FALSE(field->isEnabled());
        EXPECT_EQ(QApplication::focusWidget(), box);
    }
}
