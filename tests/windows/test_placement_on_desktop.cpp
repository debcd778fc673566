#include "desktop_fixture.h"

#include "core/settings_positions.h"
#include "compose/dlg_tree_chats.h"
#include "dialogs/dialog_placement.h"
#include "platform/message_box.h"
#include "support/wait_for.h"

#include <QGuiApplication>
#include <QScreen>

#include <memory>
#include <string>

namespace {

QRect StoredRect(SettingsTree& settings, int slot)
{
    static const char* const kLeaf[] = {"",
                                        "s1.g0.p1.leaf",
                                        "s1.g1.p0.leaf",
                                        "s1.g3.p1.leaf",
                                        "s1.g1.p2.leaf",
                                        "s1.g1.p1.leaf",
                                        "s1.g1.p3.leaf",
                                        "s1.g3.p0.leaf"};
    const std::string leaf = kLeaf[slot];
    return QRect(static_cast<int>(settings.Int(leaf + ".int1")), static_cast<int>(settings.Int(leaf + ".int2")),
                 static_cast<int>(settings.Int(leaf + ".int3")), static_cast<int>(settings.Int(leaf + ".int4")));
}

} // namespace

// Opened and closed ten times, a dialog comes back at the outer rectangle the user left it at, frame and all.
TEST_F(DesktopDialogs, ResizableDialogsComeBackAtTheSameOuterRectangle)
{
    // Outer rectangles are a window manager's frames: without one there is nothing to wait for.
    if (!HasWindowManager())
        GTEST_SKIP() << "needs a window manager (scripts/test runs these tests under openbox)";
    for (auto& [kind, slot] : RememberingDialogs()) {
        SCOPED_TRACE(kind.name);
        ResetSettingsToDefaults(*settings, 1765500000);
        QRect left; // where the user left it
        for (int opening = 1; opening <= 10; ++opening) {
            SCOPED_TRACE(opening);
            auto dialog = kind.make();
            ShowFramed(*dialog);
            if (opening == 1) {
                // The user moves and enlarges it.
                const QRect outer = DialogOuterRect(dialog.get());
                dialog->move(outer.left() + 37, outer.top() + 21);
                const QSize wanted = dialog->size() + QSize(53, 41);
                dialog->resize(wanted);
                const auto real
                    = [&] { return dialog->geometry().marginsAdded(dialog->windowHandle()->frameMargins()); };
                // Until the window manager has carried out both and nothing moves any more.
                QRect before;
                ASSERT_TRUE(WaitFor([&] {
                    const QRect now = real();
                    const bool settled = now == before && now.topLeft() != outer.topLeft() && dialog->size() == wanted;
                    before = now;
                    QTest::qWait(100);
                    return settled;
                }));
                left = real();
            } else {
                // The frame as the window manager reports it around the window.
                const auto outer
                    = [&] { return dialog->geometry().marginsAdded(dialog->windowHandle()->frameMargins()); };
                EXPECT_TRUE(WaitFor([&] { return outer() == left; }))
                    << "shown at " << outer().x() << "," << outer().y() << " " << outer().width() << "x"
                    << outer().height();
                QTest::qWait(50); // no late move follows
                EXPECT_EQ(outer(), left);
            }
            dialog->reject();
            dialog.reset();
            EXPECT_EQ(StoredRect(*settings, slot), left);
        }
    }
}

// A rectangle stored on a monitor that is gone is shown inside the work area of the one that is there.
TEST_F(DesktopDialogs, RectangleOnNoScreenIsRescuedOntoTheWorkArea)
{
    const QRect work = QGuiApplication::primaryScreen()->availableGeometry();
    ASSERT_GE(work.width(), 1000);
    ASSERT_GE(work.height(), 760); // above the dialog's own minimum
    struct Case {
        QRect stored;
    } cases[] = {
        {QRect(work.right() + 3000, work.bottom() + 2000, 900, 700)},
        {QRect(-9000, 100, 950, 720)},
        {QRect(work.right() + 100, -5000, work.width() + 400, work.height() + 300)}, // larger than the work area
    };
    for (const Case& c : cases) {
        settings->UpdateNode("s1.g3.p0.leaf", [&](SettingsNode& n) {
            n.int1 = c.stored.left();
            n.int2 = c.stored.top();
            n.int3 = c.stored.width();
            n.int4 = c.stored.height();
        });
        DlgModelParameters dialog(db, settings.get(), 1, false);
        ShowFramed(dialog);
        const QRect expected
            = *PlaceStoredRect(c.stored.left(), c.stored.top(), c.stored.width(), c.stored.height(), {}, work);
        const auto outer = [&] { return dialog.geometry().marginsAdded(dialog.windowHandle()->frameMargins()); };
        EXPECT_TRUE(WaitFor([&] { return outer() == expected; }))
            << outer().x() << "," << outer().y() << " " << outer().width() << "x" << outer().height();
        EXPECT_TRUE(work.contains(outer()));
        dialog.reject();
    }
}

// A rectangle remembered at scale 1 that filled the screen comes back inside the screen at whatever scale runs
// now (ctest runs this again at QT_SCALE_FACTOR=1.5): fitted in size, not only in place.
TEST_F(DesktopDialogs, RememberedRectangleFitsTheScreenAtAnyScale)
{
    QScreen* screen = QGuiApplication::primaryScreen();
    const QRect work = screen->availableGeometry();
    const qreal ratio = screen->devicePixelRatio();
    // The work area in the pixels of scale 1, less a margin: a size the user could have left the dialog at.
    const QRect atScaleOne(QPoint(qRound(work.left() * ratio), qRound(work.top() * ratio)),
                           QSize(qRound(work.width() * ratio), qRound(work.height() * ratio)));
    const QRect stored = atScaleOne.adjusted(30, 20, -30, -20);
    for (auto& [kind, slot] : RememberingDialogs()) {
        SCOPED_TRACE(kind.name);
        ResetSettingsToDefaults(*settings, 1765500000);
        settings->UpdateNode(pos::kDialogRects[static_cast<std::size_t>(slot - 1)], [&](SettingsNode& n) {
            n.int1 = stored.left();
            n.int2 = stored.top();
            n.int3 = stored.width();
            n.int4 = stored.height();
        });
        auto dialog = kind.make();
        ShowFramed(*dialog);
        const auto outer = [&] { return dialog->geometry().marginsAdded(dialog->windowHandle()->frameMargins()); };
        const QSize minimum = dialog->minimumSize();
        if (minimum.width() <= work.width() - 20 && minimum.height() <= work.height() - 40) {
            EXPECT_TRUE(WaitFor([&] { return work.contains(outer()); }))
                << outer().x() << "," << outer().y() << " " << outer().width() << "x" << outer().height() << " in "
                << work.width() << "x" << work.height();
        } else {
            // Larger than the screen by its own minimum: at least its top-left corner, with the title bar, is on it.
            EXPECT_TRUE(WaitFor([&] { return work.contains(outer().topLeft()); }));
        }
        if (ratio > 1) {
            EXPECT_LT(dialog->width(), stored.width()); // shrunk, not only moved
        }
        dialog->reject();
    }
}

// A fitted dialog that keeps no rectangle of its own opens over the window it belongs to, as the toolkit centres
// it, not in the screen's corner where it was made (the export's progress box over a window in the lower right).
TEST_F(DesktopDialogs, AFittedDialogWithoutAPlaceOfItsOwnOpensOverItsOwner)
{
    if (!HasWindowManager()) {
        GTEST_SKIP() << "placement is the window manager's without one";
    }
    const QRect work = QGuiApplication::primaryScreen()->availableGeometry();
    QWidget owner;
    owner.setWindowTitle(QStringLiteral("Квиллора"));
    owner.resize(work.width() / 2, work.height() / 2);
    owner.move(work.center());
    owner.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&owner));
    ASSERT_TRUE(WaitFor([&] { return owner.frameGeometry().left() > work.center().x() - 40; }, 5000));
    const std::vector<std::pair<const char*, std::function<std::unique_ptr<QDialog>()>>> kinds
        = {{"export progress",
            [&] {
                std::unique_ptr<QDialog> box(MakeProgressBox(QStringLiteral("Отмена"), &owner));
                box->setWindowTitle(QStringLiteral("Экспорт в PDF"));
                FitToScreen(box.get());
                return box;
            }},
           {"plain dialog", [&] {
                auto dialog = std::make_unique<QDialog>(&owner);
                dialog->resize(300, 120);
                FitToScreen(dialog.get());
                return dialog;
            }}};
    for (const auto& [name, make] : kinds) {
        SCOPED_TRACE(name);
        auto dialog = make();
        ShowFramed(*dialog);
        const QPoint centre = owner.frameGeometry().center();
        EXPECT_TRUE(WaitFor([&] { return (dialog->frameGeometry().center() - centre).manhattanLength() < 80; }, 5000))
            << "at " << dialog->frameGeometry().x() << "," << dialog->frameGeometry().y() << ", owner's centre "
            << centre.x() << "," << centre.y();
        EXPECT_TRUE(work.contains(dialog->frameGeometry()));
        dialog->reject();
    }
}

// A rectangle remembered at scale 1 comes back where it was left while the screens are as they were, and over the
// window the dialog is opened from once the scale changed (ctest runs this again at QT_SCALE_FACTOR=1.5), whole on
// the screen either way: «Чаты» left by the right edge opens over the main window.
TEST_F(DesktopDialogs, ARectangleRememberedAtScaleOneComesBackOverItsOwnerAtAnotherScale)
{
    if (!HasWindowManager())
        GTEST_SKIP() << "placement is the window manager's without one";
    QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_EQ(QGuiApplication::screens().size(), 1);
    const QRect work = screen->availableGeometry();
    const qreal ratio = screen->devicePixelRatio();
    const auto atScaleOne = [ratio](const QRect& r) {
        return QRect(QPoint(qRound(r.left() * ratio), qRound(r.top() * ratio)),
                     QSize(qRound(r.width() * ratio), qRound(r.height() * ratio)));
    };
    // What a run at scale 1 on this screen stored: the mark of its screen, the dialog left at the right edge.
    const std::int64_t markAtOne = ScreenSetupMark({{atScaleOne(screen->geometry()), 1.0}});
    QWidget owner;
    owner.setWindowTitle(QStringLiteral("Квиллора"));
    // The main window low on the left, the dialog left high on the right.
    owner.resize(work.width() / 3, work.height() / 4);
    owner.move(work.left() + 20, work.bottom() - work.height() / 4 - 60);
    owner.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&owner));
    ASSERT_TRUE(WaitFor([&] { return owner.frameGeometry().top() > work.center().y(); }, 5000));
    const auto make = [&] {
        ChatTreeEnv env;
        static_cast<CollectionEnv&>(env) = Collections();
        env.db = &db;
        env.useWebEngine = false;
        chatsModel.Load(dataPath + QStringLiteral("chats.dat"));
        return std::make_unique<DlgTreeChats>(env, chatsModel, 0, &owner);
    };
    const QSize size = make()->minimumSize() + QSize(40, 40);
    const QRect workAtOne = atScaleOne(work);
    const QRect stored(QPoint(workAtOne.right() - size.width() - 5, workAtOne.top() + 30), size);
    settings->UpdateNode(pos::kDialogRects[4 - 1], [&](SettingsNode& n) {
        n.int1 = stored.left();
        n.int2 = stored.top();
        n.int3 = stored.width();
        n.int4 = stored.height();
        n.long1 = markAtOne;
    });
    // Fitted where it was left, it would not be over the main window: the case tells the two apart.
    const QPoint ownerCentre = owner.frameGeometry().center();
    ASSERT_FALSE(PlaceStoredRect(stored.left(), stored.top(), stored.width(), stored.height(), {work}, work)
                     ->contains(ownerCentre));
    auto dialog = make();
    ShowFramed(*dialog);
    const auto outer = [&] { return dialog->geometry().marginsAdded(dialog->windowHandle()->frameMargins()); };
    const auto where = [&] {
        const QRect r = outer();
        return std::to_string(r.x()) + "," + std::to_string(r.y()) + " " + std::to_string(r.width()) + "x"
               + std::to_string(r.height()) + " in " + std::to_string(work.width()) + "x"
               + std::to_string(work.height());
    };
    if (ratio == 1) {
        EXPECT_TRUE(WaitFor([&] { return outer() == stored; })) << where();
    } else {
        EXPECT_TRUE(WaitFor([&] { return outer().contains(ownerCentre); })) << where();
    }
    EXPECT_TRUE(WaitFor([&] { return work.contains(outer()); })) << where();
    dialog->reject();
}
