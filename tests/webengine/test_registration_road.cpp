// The registration road as a user walks it, again and again: the balance page's top-up → "register?" → the
// registration dialog → the service's answer → the "Проверьте входящие сообщения…" box → Return → Ctrl+V into the
// password field, with several document windows open and other service answers arriving while the box is up.
// QUILLORA_REGISTRATION_ROUNDS sets how many rounds run (a long loop under the sanitizers hunts crashes).
#include "app/app_commands.h"
#include "app/application.h"
#include "app/document.h"
#include "app/document_view.h"
#include "dialogs/account_dialogs.h"
#include "support/temporary_app.h"
#include "web_test_support.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <chrono>

using namespace std::chrono_literals;

namespace {

class RegistrationRoad : public TemporaryAppTest {
protected:
    RegistrationRoad()
        : TemporaryAppTest(QStringLiteral(QUILLORA_TEST_WEB_ASSETS))
    {
    }
};

// What one round saw.
struct Round {
    bool asked = false; // the "register?" question
    bool informed = false; // the "Проверьте входящие сообщения…" box
    QString pasted; // the password field after Ctrl+V
    bool closed = false; // the dialog closed by its button
};

// Acts on whatever modal window is up, as a user would, until the round is over.
void Drive(Round& round)
{
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal)
        return;
    if (auto* box = qobject_cast<QMessageBox*>(modal)) {
        if (!box->isVisible())
            return;
        if (box->text().startsWith(QStringLiteral("Проверьте входящие сообщения")))
            round.informed = true;
        else if (box->button(QMessageBox::Yes))
            round.asked = true;
        QTest::keyClick(box, Qt::Key_Return);
        return;
    }
    auto* dialog = qobject_cast<RegisterAccount*>(modal);
    if (!dialog || !dialog->isVisible() || dialog->Busy())
        return;
    if (!round.informed) {
        if (dialog->EmailEdit()->text().isEmpty())
            dialog->EmailEdit()->setText(QStringLiteral("me@mail.ru"));
        QTest::mouseClick(dialog->GetPasswordButton(), Qt::LeftButton);
        return;
    }
    if (round.pasted.isEmpty()) {
        QApplication::clipboard()->setText(QStringLiteral("s3cret"));
        dialog->PasswordEdit()->setFocus();
        QTest::keyClick(dialog->PasswordEdit(), Qt::Key_V, Qt::ControlModifier);
        round.pasted = dialog->PasswordEdit()->text();
        return;
    }
    round.closed = true;
    QTest::mouseClick(dialog->CloseButton(), Qt::LeftButton);
}

} // namespace

TEST_F(RegistrationRoad, RoundsEndWithThePastedPasswordAndEveryWindowStillThere)
{
    // Each answer comes late, so the balance download of a refresh lands while the box is up.
    fake.SetReply("GET", "/yoo/*", FakeReply::Text("ok").WithDelay(300ms));
    fake.SetReply("GET", "/api/v1/balance", FakeReply::Json(R"({"status":"success","data":{}})").WithDelay(400ms));
    ASSERT_NO_FATAL_FAILURE(Start(Options()));
    for (const int kind : {kDocExamples, kDocJournal, kDocModels, kDocHelp, kDocBalance})
        ASSERT_NE(app->OpenDocument(kind, -1, nullptr), nullptr) << kind;
    for (int i = 0; i < 3; ++i)
        ASSERT_NE(app->OpenDocument(kDocJournal, -1, nullptr), nullptr);
    DocumentView* balance = app->ViewOf(app->FindDocument(kDocBalance, -1));
    ASSERT_NE(balance, nullptr);

    const int rounds = qEnvironmentVariableIsSet("QUILLORA_REGISTRATION_ROUNDS")
                           ? qEnvironmentVariableIntValue("QUILLORA_REGISTRATION_ROUNDS")
                           : 3;
    for (int i = 0; i < rounds; ++i) {
        SCOPED_TRACE(i);
        Round round;
        QTimer driver;
        QObject::connect(&driver, &QTimer::timeout, [&] { Drive(round); });
        driver.start(30);
        bool done = false;
        QTimer::singleShot(0, [&] {
            app->Commands().BalanceRefresh(balance); // its answer arrives during the round
            app->Commands().TopUp(balance);
            done = true;
        });
        ASSERT_TRUE(WaitFor([&] { return done; }));
        driver.stop();
        EXPECT_TRUE(round.asked);
        EXPECT_TRUE(round.informed);
        EXPECT_EQ(round.pasted, QStringLiteral("s3cret"));
        EXPECT_TRUE(round.closed);
        EXPECT_EQ(app->ViewOf(app->FindDocument(kDocBalance, -1)), balance);
    }
    EXPECT_GE(fake.RequestsTo("/yoo/quill_register").size(), static_cast<std::size_t>(rounds));
}
