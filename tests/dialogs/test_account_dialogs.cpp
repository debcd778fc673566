// The account dialogs on screen: they stay responsive while the service answers slowly, end as their flow says,
// drop answers that arrive after they closed, and the about box follows the account's state.
#include "support/fake_service.h"

#include "dialogs/foo_button.h"
#include "core/account.h"
#include "core/secret_store.h"
#include "core/settings_positions.h"
#include "core/settings_tree.h"
#include "dialogs/account_dialogs.h"
#include "support/wait_for.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QApplication>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <thread>

using namespace std::chrono_literals;

namespace {

// Records each address the dialogs ask to open instead of opening it, so tests compare the list
// with the expected addresses; an empty list means nothing was opened.
class RecordingOpener : public UrlOpener {
public:
    void OpenUrl(const QString& url) override { opened << url; }
    QStringList opened;
};

// Each test gets a fresh settings tree in a temporary directory, an in-memory secret store and a
// fake service, plus lists and a counter that record what the dialogs did.
class AccountDialogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The settings file sits inside the per-test temporary directory, so no test sees
        // another's saved values.
        settings = std::make_unique<SettingsTree>(dir.filePath("params.dat"));
        // The tree keeps only a pointer to the store; secrets is declared before settings, so it
        // is destroyed after the tree that points to it.
        settings->secrets = &secrets;
        // Defaults are written before each test, so every dialog starts from the same known state.
        ResetSettingsToDefaults(*settings, 1700000000);
    }

    void TearDown() override
    {
        // Workers of closed dialogs end before the settings they may touch go away.
        EXPECT_TRUE(WaitFor([this] { return running == 0; }));
    }

    // Builds the dependencies handed to each dialog; every session it makes talks to the fake
    // service's base address.
    AccountDialogEnv Env()
    {
        AccountDialogEnv env;
        env.settings = settings.get();
        const std::string base = fake.BaseUrl();
        // Each call makes a new session; the base address is captured by value, so the lambda does
        // not rely on the fixture's fake object.
        env.makeSession = [base] {
            auto session = std::make_shared<ServiceSession>(base);
            session->SetTimeouts(10000, 10000);
            session->Recreate();
            return session;
        };
        // The counter goes up before the thread starts and down only after the work returns, so
        // zero means no worker is still running; the threads are detached, so this counter is the
        // only way the tests and TearDown learn that they ended.
        env.runWorker = [this](std::function<void()> work) {
            ++running;
            std::thread([this, work] {
                work();
                --running;
            }).detach();
            return true;
        };
        // Messages are recorded instead of shown, so no modal box blocks the test; the parent
        // widget is ignored.
        env.message = [this](QWidget*, const QString& text) { messages << text; };
        env.opener = &opener;
        // One session for notices is created per Env call and shared by whatever uses it.
        env.noticeSession = env.makeSession();
        env.homePage = "https://home.example/ai/";
        // Name lookup always answers with one fixed address, so no real resolver is consulted.
        env.resolveHost = [](const std::string&) { return std::vector<std::string>{"93.184.215.14"}; };
        return env;
    }

    // The fake answers GET /yoo/<endpoint> after 800 ms, long enough for the 50 ms timer and the
    // 200 ms wait in StaysResponsiveWhileBusy to run while the request is still out.
    void Slow(const std::string& endpoint, const std::string& body)
    {
        fake.SetReply("GET", "/yoo/" + endpoint, FakeReply::Text(body).WithDelay(800ms));
    }

    // Whether the UI thread kept running timers while the dialog was waiting.
    template <typename Dialog> bool StaysResponsiveWhileBusy(Dialog& dialog)
    {
        // Trace: the timer fires at 50 ms and records Busy(); qWait keeps the event loop turning
        // for 200 ms; with an 800 ms reply both checks see Busy() true. If the UI thread blocked
        // on the request, the timer would fire only after the answer, when Busy() is already
        // false.
        bool ticked = false;
        QTimer::singleShot(50, [&] { ticked = dialog.Busy(); });
        QTest::qWait(200);
        return ticked && dialog.Busy() && !dialog.WaitLabel()->isHidden()
               && dialog.WaitLabel()->text() == "Подождите, выполняется подключение...";
    }

    // Declared first so it is destroyed last, after the settings tree whose file lives inside it.
    QTemporaryDir dir;
    MemorySecretStore secrets;
    std::unique_ptr<SettingsTree> settings;
    FakeService fake;
    RecordingOpener opener;
    QStringList messages;
    // Atomic because worker threads change it while the test thread reads it.
    std::atomic<int> running{0};
};

TEST_F(AccountDialogTest, RegistrationWaitsResponsivelyThenConfirms)
{
    Slow("quill_register", "ok");
    Slow("quill_confirm", "confirmed");
    RegisterAccount dialog(Env());
    dialog.show();
    EXPECT_FALSE(dialog.ConfirmButton()->isEnabled()); // no stored address yet
    dialog.EmailEdit()->setText("me@mail.ru");
    // Size and button position are taken before the click so the checks below can show that the
    // waiting text did not resize or shift anything.
    const QSize size = dialog.size();
    const QPoint confirmAt = dialog.ConfirmButton()->pos();
    dialog.GetPasswordButton()->click();
    EXPECT_TRUE(StaysResponsiveWhileBusy(dialog));
    // The waiting text takes the room kept for it: nothing grows or jumps.
    EXPECT_EQ(dialog.size(), size);
    EXPECT_EQ(dialog.ConfirmButton()->pos(), confirmAt);
    EXPECT_FALSE(dialog.EmailEdit()->isEnabled());
    EXPECT_FALSE(dialog.GetPasswordButton()->isEnabled());
    ASSERT_TRUE(WaitFor([&] { return !dialog.Busy(); }));
    EXPECT_TRUE(dialog.WaitLabel()->isHidden());
    // Exactly one message arrives once the first request ends.
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages[0].startsWith("Проверьте входящие сообщения 'me@mail.ru'"));
    EXPECT_TRUE(dialog.ConfirmButton()->isEnabled());

    // The confirmation is for the stored address, whatever the field shows meanwhile.
    dialog.EmailEdit()->setText("other@mail.ru");
    // The spaces around the password are expected to be trimmed: the stored secret checked at the
    // end is "s3cret".
    dialog.PasswordEdit()->setText("  s3cret ");
    dialog.ConfirmButton()->click();
    EXPECT_TRUE(StaysResponsiveWhileBusy(dialog));
    // While confirming, the field is set back to the address the password was sent to.
    EXPECT_EQ(dialog.EmailEdit()->text(), "me@mail.ru");
    ASSERT_TRUE(WaitFor([&] { return !dialog.isVisible(); }));
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(messages.back(), "Регистрация email подтверждена. ");
    EXPECT_TRUE(IsAccountRegistered(settings.get()));
    QString kept;
    ASSERT_EQ(secrets.Read(kAccountPasswordKey, kept), SecretStore::ReadResult::Found);
    EXPECT_EQ(kept, "s3cret");
}

// Enter in a field acts on the button beside it: in the e-mail field it asks for the password, in the password
// field it confirms; the button it will press is drawn as the default one.
TEST_F(AccountDialogTest, EnterInTheRegistrationFieldsPressesTheButtonBesideThem)
{
    // Replies come without delay, so each Enter finishes its request quickly.
    fake.SetReply("GET", "/yoo/quill_register", FakeReply::Text("ok"));
    fake.SetReply("GET", "/yoo/quill_confirm", FakeReply::Text("confirmed"));
    RegisterAccount dialog(Env());
    dialog.show();
    // Key events reach a widget only in an exposed, active window, so the test waits for both
    // before typing.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    dialog.activateWindow();
    ASSERT_TRUE(WaitFor([&] { return QApplication::activeWindow() == &dialog; }));
    dialog.EmailEdit()->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(WaitFor([&] { return QApplication::focusWidget() == dialog.EmailEdit(); }));
    EXPECT_TRUE(dialog.GetPasswordButton()->isDefault());
    QTest::keyClicks(dialog.EmailEdit(), QStringLiteral("me@mail.ru"));
    QTest::keyClick(dialog.EmailEdit(), Qt::Key_Return);
    ASSERT_TRUE(WaitFor([&] { return messages.size() == 1 && !dialog.Busy(); }));
    EXPECT_TRUE(messages[0].startsWith("Проверьте входящие сообщения 'me@mail.ru'")) << messages[0].toStdString();
    ASSERT_TRUE(dialog.ConfirmButton()->isEnabled());

    dialog.PasswordEdit()->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(WaitFor([&] { return QApplication::focusWidget() == dialog.PasswordEdit(); }));
    EXPECT_TRUE(dialog.ConfirmButton()->isDefault());
    EXPECT_FALSE(dialog.GetPasswordButton()->isDefault());
    QTest::keyClicks(dialog.PasswordEdit(), QStringLiteral("s3cret"));
    // Keypad Enter is used here and Return above, so both Enter keys are covered.
    QTest::keyClick(dialog.PasswordEdit(), Qt::Key_Enter, Qt::KeypadModifier);
    ASSERT_TRUE(WaitFor([&] { return !dialog.isVisible(); }));
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    // A second message only; had Enter in the password field also asked for a password, there
    // would be three.
    EXPECT_EQ(messages.size(), 2); // the password was asked for once
    EXPECT_TRUE(IsAccountRegistered(settings.get()));
}

TEST_F(AccountDialogTest, PaymentWaitsResponsivelyOpensThePageAndSendsTheNotice)
{
    settings->SetText(pos::kAccountEmail, "me@mail.ru");
    // The stored balance 1234.5 is expected to appear with a space between thousands and the
    // fraction as 50 kopecks.
    settings->SetText(pos::kLastBalance, "1234.5");
    ASSERT_TRUE(SetAccountPassword(*settings, "pw"));
    settings->SetInt(pos::kAccountConfirmed, 1);
    Slow("quill_order", "https://pay.example.com/checkout?id=9");
    fake.SetReply("GET", "/yoo/buy", FakeReply::Text("ok"));

    DlgPayment dialog(Env());
    dialog.show();
    EXPECT_EQ(dialog.UserEdit()->text(), "me@mail.ru");
    EXPECT_EQ(dialog.BalanceEdit()->text(), "1 234 руб. 50 коп.");
    EXPECT_EQ(dialog.AmountEdit()->text(), "50");

    // 49,99 with a comma as decimal mark is below the 50 minimum, so only the range message
    // appears and nothing is sent.
    dialog.AmountEdit()->setText("49,99");
    dialog.ContinueButton()->click();
    EXPECT_EQ(messages, QStringList{"Укажите сумму пополнения не меньше 50 руб.\nи не больше 5000 руб."});
    EXPECT_FALSE(dialog.Busy());

    // The space groups thousands and the comma marks decimals, so this reads as 1000.5, later
    // stored as "1000.50".
    dialog.AmountEdit()->setText("1 000,5");
    const QSize size = dialog.size();
    const QPoint continueAt = dialog.ContinueButton()->pos();
    dialog.ContinueButton()->click();
    EXPECT_TRUE(StaysResponsiveWhileBusy(dialog));
    EXPECT_EQ(dialog.size(), size);
    EXPECT_EQ(dialog.ContinueButton()->pos(), continueAt);
    EXPECT_FALSE(dialog.AmountEdit()->isEnabled());
    ASSERT_TRUE(WaitFor([&] { return !dialog.isVisible(); }));
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(opener.opened, QStringList{"https://pay.example.com/checkout?id=9"});
    // The purchase notice goes out after the dialog has closed, so the test waits for the fake to
    // see it.
    ASSERT_TRUE(WaitFor([&] { return fake.RequestsTo("/yoo/buy").size() == 1; }));
    EXPECT_EQ(settings->Text(pos::kLastTopUpAmount), "1000.50");
}

TEST_F(AccountDialogTest, PaymentAddressThatIsNotHttpsKeepsTheDialogOpen)
{
    settings->SetText(pos::kAccountEmail, "me@mail.ru");
    // A reply that is not an https address must not be opened.
    fake.SetReply("GET", "/yoo/quill_order", FakeReply::Text("javascript:alert(1)"));
    DlgPayment dialog(Env());
    dialog.show();
    dialog.AmountEdit()->setText("100");
    dialog.ContinueButton()->click();
    ASSERT_TRUE(WaitFor([&] { return !messages.isEmpty(); }));
    EXPECT_EQ(messages, QStringList{"Ошибка перехода на сайт Интернет-магазина."});
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_TRUE(dialog.AmountEdit()->isEnabled());
    EXPECT_TRUE(opener.opened.isEmpty());
    // A purchase would be asked for by a worker, started by now or by the answer the last one posted.
    ASSERT_TRUE(WaitFor([this] { return running == 0; }));
    // Delivers any answer the finished worker posted; if that answer started another worker, the
    // next wait covers it.
    QCoreApplication::sendPostedEvents();
    ASSERT_TRUE(WaitFor([this] { return running == 0; }));
    EXPECT_TRUE(fake.RequestsTo("/yoo/buy").empty());
}

TEST_F(AccountDialogTest, AClosedDialogNeverReceivesTheAnswer)
{
    Slow("quill_register", "ok");
    // Created on the heap so it can be deleted while its request is still out.
    auto* dialog = new RegisterAccount(Env());
    dialog->show();
    dialog->EmailEdit()->setText("me@mail.ru");
    dialog->GetPasswordButton()->click();
    // 50 ms lets the worker start; the 800 ms reply is still pending when the dialog goes away.
    QTest::qWait(50);
    delete dialog;
    ASSERT_TRUE(WaitFor([this] { return running == 0; }));
    QCoreApplication::sendPostedEvents(); // the answer the worker posted
    // No message means no handler of the deleted dialog ran.
    EXPECT_TRUE(messages.isEmpty());
}

TEST_F(AccountDialogTest, AboutBoxShowsTheAccountStateAndFollowsARegistration)
{
    AccountDialogEnv env = Env();
    int registrations = 0;
    bool confirm = false;
    // The stub counts calls; while confirm is false it refuses, otherwise it writes the address,
    // password and flag a registration leaves behind.
    env.registerAccount = [&](QWidget*) {
        ++registrations;
        if (!confirm)
            return false;
        settings->SetText(pos::kAccountEmail, "me@mail.ru");
        SetAccountPassword(*settings, "pw");
        settings->SetInt(pos::kAccountConfirmed, 1);
        return true;
    };
    // The flag alone is not a registration.
    settings->SetInt(pos::kAccountConfirmed, 1);
    CAboutDlg about(env);
    about.show();
    EXPECT_EQ(about.ProductName()->text(), "Квиллора");
    EXPECT_TRUE(about.ProductName()->font().bold());
    EXPECT_EQ(about.StatusLine()->text(), " не зарегистрирован");
    EXPECT_FALSE(about.RegisterButton()->isHidden());
    EXPECT_EQ(about.RegisterButton()->text(), "Регистрация...");

    about.RegisterButton()->click(); // refused: nothing changes
    EXPECT_EQ(about.StatusLine()->text(), " не зарегистрирован");
    confirm = true;
    about.RegisterButton()->click();
    // Both clicks reached the stub, the refused one included.
    EXPECT_EQ(registrations, 2);
    EXPECT_EQ(about.StatusLine()->text(), " me@mail.ru");
    EXPECT_TRUE(about.RegisterButton()->isHidden());

    EXPECT_TRUE(about.HomePageButton()->IsHyperlink());
    EXPECT_EQ(about.HomePageButton()->text(), "https://home.example/ai/");
    about.HomePageButton()->click();
    EXPECT_EQ(opener.opened, QStringList{"https://home.example/ai/"});

    // A new box reads the account state when it is built, so it shows the registration at once
    // without being shown first.
    CAboutDlg again(env);
    EXPECT_EQ(again.StatusLine()->text(), " me@mail.ru");
    EXPECT_TRUE(again.RegisterButton()->isHidden());
}

} // namespace
