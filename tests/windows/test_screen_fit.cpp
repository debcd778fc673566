// Every dialog fits the screen's available area, frame and all, at whatever scale runs (ctest runs this again at
// QT_SCALE_FACTOR=2 on a 1600x1000 screen), and every button it shows can be reached: on the window, or by
// scrolling the content of a window that cannot hold it.
#include "desktop_fixture.h"

#include <QAbstractButton>
#include <QDialogButtonBox>
#include <QGuiApplication>
#include <QScreen>
#include <QScrollArea>

#include <iostream>

namespace {

QScrollArea* ScrollAround(QWidget* widget, QWidget* window)
{
    for (QWidget* up = widget->parentWidget(); up && up != window; up = up->parentWidget()) {
        if (auto* scroll = qobject_cast<QScrollArea*>(up))
            return scroll;
    }
    return nullptr;
}

} // namespace

TEST_F(DesktopDialogs, EveryWindowFitsTheScreenAndItsButtonsCanBeReached)
{
    QScreen* screen = QGuiApplication::primaryScreen();
    const QRect work = screen->availableGeometry();
    std::cout << "screen " << screen->geometry().width() << "x" << screen->geometry().height() << " at scale "
              << screen->devicePixelRatio() << ", available " << work.width() << "x" << work.height()
              << " (device-independent pixels)\n";
    const std::vector<Kind> kinds = FittedWindows();
    for (const Kind& kind : kinds) {
        SCOPED_TRACE(kind.name);
        ResetSettingsToDefaults(*settings, 1765500000);
        auto dialog = kind.make();
        ShowFramed(*dialog);
        const auto outer = [&] { return dialog->geometry().marginsAdded(dialog->windowHandle()->frameMargins()); };
        EXPECT_TRUE(WaitFor([&] { return work.contains(outer()); }, 5000))
            << outer().x() << "," << outer().y() << " " << outer().width() << "x" << outer().height() << " in "
            << work.width() << "x" << work.height();
        const QSize minimum = dialog->minimumSize().grownBy(dialog->windowHandle()->frameMargins());
        EXPECT_LE(minimum.width(), work.width());
        EXPECT_LE(minimum.height(), work.height());
        std::cout << kind.name << ": " << dialog->width() << "x" << dialog->height() << ", with its frame "
                  << outer().width() << "x" << outer().height() << ", minimum " << dialog->minimumWidth() << "x"
                  << dialog->minimumHeight()
                  << (dialog->findChild<QScrollArea*>(QStringLiteral("screenFitScroll")) ? ", its content scrolls" : "")
                  << "\n";
        for (QAbstractButton* button : dialog->findChildren<QAbstractButton*>()) {
            if (!button->isVisibleTo(dialog.get()) || button->text().isEmpty())
                continue;
            SCOPED_TRACE(button->text().toStdString());
            QWidget* room = dialog.get();
            if (QScrollArea* scroll = ScrollAround(button, dialog.get())) {
                scroll->ensureWidgetVisible(button, 0, 0);
                room = scroll->viewport();
            }
            const QRect place(button->mapTo(room, QPoint(0, 0)), button->size());
            EXPECT_TRUE(room->rect().contains(place))
                << place.x() << "," << place.y() << " " << place.width() << "x" << place.height() << " in "
                << room->width() << "x" << room->height();
        }
        dialog->reject();
    }
}

// The buttons that end a dialog (its button box, or its own OK, Отмена, Закрыть ...) are in sight whenever it is
// open: inside the window, on the screen, and never on the content that scrolls when the window cannot hold it.
TEST_F(DesktopDialogs, TheButtonsThatEndADialogStayInSight)
{
    const QRect work = QGuiApplication::primaryScreen()->availableGeometry();
    const QStringList ending
        = {QStringLiteral("OK"),       QStringLiteral("Отмена"),       QStringLiteral("Cancel"),
           QStringLiteral("Закрыть"),  QStringLiteral("Закрыть окно"), QStringLiteral("Применить"),
           QStringLiteral("Вставить"), QStringLiteral("Выбрать"),      QStringLiteral("Продолжить")};
    for (const Kind& kind : FittedWindows()) {
        SCOPED_TRACE(kind.name);
        ResetSettingsToDefaults(*settings, 1765500000);
        auto dialog = kind.make();
        ShowFramed(*dialog);
        // Placement settles once the window manager has framed the window.
        WaitFor([&] { return work.contains(dialog->frameGeometry()); }, 5000);
        int checked = 0;
        for (QAbstractButton* button : dialog->findChildren<QAbstractButton*>()) {
            const bool inBox = qobject_cast<QDialogButtonBox*>(button->parentWidget()) != nullptr;
            if (!button->isVisibleTo(dialog.get()) || !(inBox || ending.contains(button->text())))
                continue;
            SCOPED_TRACE(button->text().toStdString());
            ++checked;
            EXPECT_EQ(ScrollAround(button, dialog.get()), nullptr);
            const QRect place(button->mapTo(dialog.get(), QPoint(0, 0)), button->size());
            EXPECT_TRUE(dialog->rect().contains(place))
                << place.x() << "," << place.y() << " " << place.width() << "x" << place.height() << " in "
                << dialog->width() << "x" << dialog->height();
            const QRect onScreen(button->mapToGlobal(QPoint(0, 0)), button->size());
            EXPECT_TRUE(work.contains(onScreen))
                << onScreen.x() << "," << onScreen.y() << " on " << work.width() << "x" << work.height();
        }
        EXPECT_GT(checked, 0);
        dialog->reject();
    }
}
