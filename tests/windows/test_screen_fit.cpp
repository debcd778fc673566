// Every dialog fits the screen's available area, frame and all, at whatever scale runs (ctest runs this again at
// QT_SCALE_FACTOR=2 on a 1600x1000 screen), and every button it shows can be reached: on the window, or by
// scrolling the content of a window that cannot hold it.
#include "desktop_fixture.h"

#include "dialogs/account_dialogs.h"
#include "dialogs/dlg_facade_card_data.h"
#include "dialogs/screen_fit.h"

#include <QAbstractButton>
#include <QGuiApplication>
#include <QProgressDialog>
#include <QScreen>
#include <QScrollArea>

#include <iostream>

namespace {

class NoOpener : public UrlOpener {
public:
    void OpenUrl(const QString&) override { }
};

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
    NoOpener opener;
    AccountDialogEnv account;
    account.settings = settings.get();
    account.opener = &opener;
    account.runWorker = [](std::function<void()>) { return false; };
    account.homePage = QStringLiteral("https://home.example/ai/");
    std::vector<Kind> kinds = TemplateDialogs();
    kinds.push_back({"RegisterAccount", [&] { return std::make_unique<RegisterAccount>(account); }});
    kinds.push_back({"DlgPayment", [&] { return std::make_unique<DlgPayment>(account); }});
    kinds.push_back({"CAboutDlg", [&] { return std::make_unique<CAboutDlg>(account); }});
    kinds.push_back({"DlgFacadeCardData", [this] {
                         return std::make_unique<DlgFacadeCardData>(dir.filePath(QStringLiteral("assets.db")), 0);
                     }});
    kinds.push_back({"QProgressDialog", [] {
                         auto box = std::make_unique<QProgressDialog>(QStringLiteral("Запись PDF-файла…"),
                                                                      QStringLiteral("Отмена"), 0, 0);
                         box->setWindowTitle(QStringLiteral("Экспорт в PDF"));
                         FitToScreen(box.get());
                         return std::unique_ptr<QDialog>(std::move(box));
                     }});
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
