#include "desktop_fixture.h"

#include "dialogs/dialog_units.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QStyle>
#include <QStyleOptionButton>

namespace {

QString Shown(QString text)
{
    // A single '&' marks the mnemonic and is not drawn.
    text.replace(QStringLiteral("&&"), QStringLiteral("\x01"));
    text.remove(u'&');
    text.replace(u'\x01', u'&');
    return text;
}

// The texts of the dialog's labels, check boxes, radio buttons, buttons and group boxes that are wider than the
// room their control gives them, measured with each control's own font.
QStringList CutTexts(QDialog& dialog)
{
    QStringList cut;
    const auto report = [&](QWidget* w, const QString& text, int need, int room) {
        if (need > room)
            cut.append(QStringLiteral("%1 \"%2\": %3 px wanted, %4 px given")
                           .arg(QString::fromLatin1(w->metaObject()->className()), text)
                           .arg(need)
                           .arg(room));
    };
    for (QWidget* w : dialog.findChildren<QWidget*>()) {
        if (!w->isVisibleTo(&dialog))
            continue;
        const QFontMetrics metrics(w->font());
        if (auto* label = qobject_cast<QLabel*>(w)) {
            const QString text = label->text();
            if (text.isEmpty() || label->textFormat() == Qt::RichText || Qt::mightBeRichText(text))
                continue;
            const QRect room = label->contentsRect();
            if (label->wordWrap()) {
                report(w, text, label->heightForWidth(label->width()), label->height());
            } else {
                int need = 0;
                for (const QString& line : text.split(u'\n'))
                    need = std::max(need, metrics.horizontalAdvance(Shown(line)));
                report(w, text, need, room.width());
            }
        } else if (qobject_cast<QCheckBox*>(w) || qobject_cast<QRadioButton*>(w)) {
            auto* button = static_cast<QAbstractButton*>(w);
            if (!button->text().isEmpty())
                report(w, button->text(), button->sizeHint().width(), button->width());
        } else if (auto* push = qobject_cast<QPushButton*>(w)) {
            if (push->text().isEmpty())
                continue;
            QStyleOptionButton option;
            option.initFrom(push);
            option.text = push->text();
            const QRect room = push->style()->subElementRect(QStyle::SE_PushButtonContents, &option, push);
            const int icon = push->icon().isNull() ? 0 : push->iconSize().width() + 4;
            report(w, push->text(), metrics.horizontalAdvance(Shown(push->text())) + icon, room.width());
        } else if (auto* box = qobject_cast<QGroupBox*>(w)) {
            if (box->title().isEmpty())
                continue;
            // The title must end before the frame's right edge.
            QStyleOptionGroupBox option;
            option.initFrom(box);
            option.text = box->title();
            option.subControls = QStyle::SC_GroupBoxLabel | QStyle::SC_GroupBoxFrame;
            const QRect label
                = box->style()->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxLabel, box);
            report(w, box->title(), label.left() + metrics.horizontalAdvance(Shown(box->title())), box->width());
        }
    }
    return cut;
}

QString ScreenshotFolder() { return QStringLiteral(QUILLORA_TEST_SCREENSHOTS); }

} // namespace

// Every template dialog shows its texts whole, at the desktop's font and at a font one and a half times as large
// (and, run again by ctest, on a display scaled by 1.5); a screenshot of each is written for a person to look at.
TEST_F(DesktopDialogs, TemplateDialogsShowTheirTextsWhole)
{
    const QFont desktopFont = QApplication::font();
    const struct Scale {
        const char* suffix;
        double factor;
    } scales[] = {{"", 1.0}, {"_font1.5", 1.5}};
    QDir().mkpath(ScreenshotFolder());
    const QString suffix = qEnvironmentVariable("QUILLORA_SCREENSHOT_SUFFIX");
    for (const Scale& scale : scales) {
        SCOPED_TRACE(scale.factor);
        QFont font = desktopFont;
        font.setPointSizeF(desktopFont.pointSizeF() * scale.factor);
        QApplication::setFont(font);
        for (const Kind& kind : TemplateDialogs()) {
            SCOPED_TRACE(kind.name);
            ResetSettingsToDefaults(*settings, 1765500000); // the template's own place and size
            auto dialog = kind.make();
            ShowFramed(*dialog);
            const QStringList cut = CutTexts(*dialog);
            EXPECT_TRUE(cut.isEmpty()) << qPrintable(cut.join(QStringLiteral("\n")));
            // The window with its frame, as the user sees it.
            const QRect outer = dialog->geometry().marginsAdded(dialog->windowHandle()->frameMargins());
            QPixmap shot = dialog->screen()->grabWindow(0, outer.x(), outer.y(), outer.width(), outer.height());
            if (shot.isNull())
                shot = dialog->grab(); // the window alone
            EXPECT_TRUE(shot.save(QStringLiteral("%1/%2%3%4.png")
                                      .arg(ScreenshotFolder(), QString::fromLatin1(kind.name),
                                           QString::fromLatin1(scale.suffix), suffix)));
            dialog->reject();
        }
    }
    QApplication::setFont(desktopFont);
}

// The rule that makes this hold: a dialog unit is a share of the dialog font's own average character size.
TEST(DialogUnitsOfAFont, FollowTheFontsAverageCharacter)
{
    QFont small = QApplication::font();
    small.setPixelSize(12);
    QFont large = small;
    large.setPixelSize(24);
    const DialogUnits a(small), b(large);
    EXPECT_GT(b.BaseWidth(), a.BaseWidth() * 3 / 2);
    EXPECT_EQ(a.X(4), a.BaseWidth());
    EXPECT_EQ(a.Y(8), a.BaseHeight());
    EXPECT_EQ(a.BaseHeight(), QFontMetrics(small).height());
    // A Russian text of n letters needs about 4n horizontal units whatever the font.
    const QString text = QStringLiteral("Выберитеполядлявыводавтаблицезапросов");
    EXPECT_NEAR(a.X(4 * text.size()), QFontMetrics(small).horizontalAdvance(text), text.size() * 0.25 * a.BaseWidth());
    EXPECT_NEAR(b.X(4 * text.size()), QFontMetrics(large).horizontalAdvance(text), text.size() * 0.25 * b.BaseWidth());
}
