// Registration and top-up against the fake service: what is sent (paths, key order, values), what each answer
// leads to, and that nothing is opened or kept that should not be.
#include "support/fake_service.h"

#include "core/account.h"
#include "core/secret_store.h"
#include "core/settings_positions.h"
#include "core/settings_tree.h"
#include "core/text_utils.h"
#include "service/account_flows.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <map>
#include <string>
#include <vector>

namespace {

// A small zone instead of the network's resolver: names with public and with inner addresses.
std::vector<std::string> FakeDns(const std::string& host)
{
    // Names resolve by lookup in a fixed table, and a name not in it gives an empty list, which is
    // the unknown.example.com case below. half.example.com returns one public and one inner
    // address together, so refusing it requires every resolved address to be checked, not just the
    // first.
    static const std::map<std::string, std::vector<std::string>> kZone = {
        {"pay.example.com", {"93.184.215.14", "2606:2800:21f:cb07:6820:80da:af6b:8b2c"}},
        {"intranet.example.com", {"10.0.0.5"}},
        {"router.example.com", {"192.168.1.1"}},
        {"loop.example.com", {"127.0.0.1"}},
        {"metadata.example.com", {"169.254.169.254"}},
        {"v6link.example.com", {"fe80::1"}},
        {"v6mapped.example.com", {"::ffff:127.0.0.1"}},
        {"v6unique.example.com", {"fd00::1"}},
        {"half.example.com", {"93.184.215.14", "10.1.2.3"}},
    };
    const auto it = kZone.find(host);
    return it == kZone.end() ? std::vector<std::string>() : it->second;
}

// Base64 as it appears in a query: '+', '/' and '=' percent-encoded.
std::string Enc(const QString& text)
{
    // Builds the form a value takes in the raw request target: Base64 of the text, with '+' as
    // %2B, '/' as %2F and '=' as %3D, and every other character copied. For example, Base64 ending
    // in "==" ends in "%3D%3D" here.
    std::string out;
    for (char c : Base64Encode(text).toStdString()) {
        if (c == '+')
            out += "%2B";
        else if (c == '/')
            out += "%2F";
        else if (c == '=')
            out += "%3D";
        else
            out += c;
    }
    return out;
}

// Plain Base64 without percent-encoding, for comparing with the fake service's parsed query values
// rather than the raw target line.
std::string B64(const QString& text) { return Base64Encode(text).toStdString(); }

// Collects each URL passed to OpenUrl instead of opening it, so tests can check which addresses
// the top-up flow handed over and how many; an empty list means nothing was opened.
class RecordingOpener : public UrlOpener {
public:
    void OpenUrl(const QString& url) override { opened << url; }
    QStringList opened;
};

// Every test gets a fresh settings file in a temporary directory, an in-memory secret store,
// defaults reset, and a session aimed at the fake service. Members are destroyed in reverse order,
// so session goes before fake, and settings goes before the secrets and directory it uses.
class AccountFlowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        settings = std::make_unique<SettingsTree>(dir.filePath("params.dat"));
        // The secret store is attached before anything runs, so password writes land in the
        // in-memory store that the tests read back.
        settings->secrets = &secrets;
        ResetSettingsToDefaults(*settings, 1700000000);
        session = std::make_shared<ServiceSession>(fake.BaseUrl());
        session->SetTimeouts(5000, 5000);
        // SetUp requires a usable session, unlike OfflineSendsNothing, which ignores Recreate's
        // result for its own address.
        ASSERT_TRUE(session->Recreate());
    }

    // Counts the requests the fake service recorded on /yoo/<endpoint>; every endpoint these tests
    // use lives under that prefix.
    std::size_t Sent(const std::string& endpoint) const { return fake.RequestsTo("/yoo/" + endpoint).size(); }

    // Sets the fake's answer to GET /yoo/<endpoint>. The case loops below call it again for the
    // same endpoint so that each case gets its own body and status.
    void Reply(const std::string& endpoint, const std::string& body, int status = 200)
    {
        fake.SetReply("GET", "/yoo/" + endpoint, FakeReply::Text(body, status));
    }

    QTemporaryDir dir;
    MemorySecretStore secrets;
    std::unique_ptr<SettingsTree> settings;
    FakeService fake;
    std::shared_ptr<ServiceSession> session;
};

TEST_F(AccountFlowTest, PasswordRequestSendsTheAddressAndVersionOnceAndStoresTheAddress)
{
    Reply("quill_register", "ok");
    // Confirmed starts at 1 so the test can show that a new password request resets it to 0.
    settings->SetInt(pos::kAccountConfirmed, 1);
    RegistrationFlow flow(settings.get(), session);
    QString email;
    // CheckEmail returns an empty message when the address is accepted and writes the trimmed
    // address into email.
    ASSERT_EQ(flow.CheckEmail("  me@mail.ru ", email), "");
    EXPECT_EQ(email, "me@mail.ru");
    const FlowOutcome out = flow.PasswordAnswered(email, flow.RequestPassword(email));

    EXPECT_TRUE(out.message.startsWith("Проверьте входящие сообщения 'me@mail.ru' в вашей почтовой программе."));
    EXPECT_TRUE(out.confirmEnabled);
    EXPECT_EQ(out.end, FlowOutcome::End::Stay);
    const auto request = fake.LastRequest("/yoo/quill_register");
    ASSERT_TRUE(request);
    // The query carries the address as zrk and then the version as btr, both Base64 and
    // percent-encoded, in that order.
    EXPECT_EQ(request->target, "/yoo/quill_register?zrk=" + Enc("me@mail.ru") + "&btr=" + Enc("0.9.1"));
    EXPECT_EQ(GetAccountEmail(settings.get()), "me@mail.ru");
    EXPECT_EQ(settings->Int(pos::kAccountConfirmed), 0);

    // The same address again, also in other letters' case: nothing is sent.
    for (const char* again : {"me@mail.ru", "ME@Mail.RU"}) {
        // After a successful request, the same address in either form is refused, the message
        // quotes it as typed, and the count below confirms that no second request was sent.
        EXPECT_EQ(flow.CheckEmail(again, email),
                  QStringLiteral("Запрос на регистрацию '") + again
                      + "'  уже был выполнен. Если пароль не был получен, уточните ваш email или повторите запрос "
                        "позже.");
    }
    EXPECT_EQ(Sent("quill_register"), 1u);
}

TEST_F(AccountFlowTest, EachRegisterAnswerGivesItsMessage)
{
    const QString inbox = "Проверьте входящие сообщения 'me@mail.ru' в вашей почтовой программе. \n\nСкопируйте "
                          "и вставьте ниже полученный пароль для подтверждения регистрации.";
    const QString failed = "Ошибка создания аккаунта. Повторите попытку позже.";
    // Among these cases, only the two 200 answers "ok" and "already registered" give the inbox
    // message and enable confirmation. The HTML body with status 500 and the 404 "ok" show that
    // the status is checked as well as the body.
    const struct {
        std::string body;
        int status;
        QString message;
        bool confirm;
    } cases[] = {
        {"ok", 200, inbox, true},
        {"already registered", 200, inbox, true},
        {"block", 200, "Аккаунт заблокирован.", false},
        {"", 200, failed, false},
        {"<a href=\"/\">Internal error</a>", 500, failed, false}, // holds "re", but is no answer
        {"ok", 404, failed, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body + " " + std::to_string(c.status));
        Reply("quill_register", c.body, c.status);
        // A new flow for each case, so LastAnsweredEmail reflects only this case's answer.
        RegistrationFlow flow(settings.get(), session);
        const FlowOutcome out = flow.PasswordAnswered("me@mail.ru", flow.RequestPassword("me@mail.ru"));
        EXPECT_EQ(out.message, c.message);
        EXPECT_EQ(out.confirmEnabled, c.confirm);
        // LastAnsweredEmail is filled exactly when the answer enabled confirmation.
        EXPECT_EQ(flow.LastAnsweredEmail().isEmpty(), !c.confirm);
    }
}

TEST_F(AccountFlowTest, AddressesAreCheckedBeforeAnythingIsSent)
{
    RegistrationFlow flow(settings.get(), session);
    QString email;
    EXPECT_EQ(flow.CheckEmail("   ", email), "Укажите ваш адрес электронной почты.");
    EXPECT_EQ(flow.CheckEmail("me@mail", email), "'me@mail' не является адресом электронной почты.");
    QString password;
    EXPECT_EQ(flow.CheckPassword("  ", password), "Введите пароль аккаунта.");
    // None of the three checks sends a request.
    EXPECT_EQ(fake.RequestCount(), 0u);
}

TEST_F(AccountFlowTest, ConfirmedPasswordGoesToTheSecretStoreOnly)
{
    Reply("quill_confirm", "confirmed");
    settings->SetText(pos::kAccountEmail, "me@mail.ru");
    RegistrationFlow flow(settings.get(), session);
    QString password;
    // The password is trimmed. Its '+', '/' and '=' test how the confirm request encodes the btr
    // value.
    ASSERT_EQ(flow.CheckPassword(" Zq+/pw== ", password), "");
    // ConfirmEmail returns the address stored in settings just above.
    const QString email = flow.ConfirmEmail();
    const FlowOutcome out = flow.ConfirmAnswered(email, password, flow.Confirm(email, password));

    EXPECT_EQ(out.message, "Регистрация email подтверждена. ");
    EXPECT_EQ(out.end, FlowOutcome::End::Accept);
    const auto request = fake.LastRequest("/yoo/quill_confirm");
    ASSERT_TRUE(request);
    // '+' and '/' of the Base64 password survive the trip.
    EXPECT_EQ(request->target,
              "/yoo/quill_confirm?zrk=" + Enc("me@mail.ru") + "&btr=" + Enc("Zq+/pw==") + "&svo=" + Enc("0.9.1"));
    // The fake service's parsed btr value equals plain Base64, so the percent-encoding was undone
    // and nothing was double-encoded.
    EXPECT_EQ(request->query.find("btr")->second, B64("Zq+/pw=="));
    QString kept;
    ASSERT_EQ(secrets.Read(kAccountPasswordKey, kept), SecretStore::ReadResult::Found);
    EXPECT_EQ(kept, "Zq+/pw==");
    EXPECT_EQ(settings->Int(pos::kAccountConfirmed), 1);
    EXPECT_TRUE(IsAccountRegistered(settings.get()));

    // Once saved, the settings file must hold the password in none of four forms: UTF-16 or UTF-8,
    // plain or Base64. The password is kept only in the secret store.
    ASSERT_TRUE(SaveSettingsTree(*settings));
    QFile file(settings->fileName);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    const QString pw = QStringLiteral("Zq+/pw==");
    const QString pw64 = Base64Encode(pw);
    // utf16() gives two bytes per code unit, hence a byte length of size() * 2; "Zq+/pw==" is 8
    // units, so 16 bytes.
    EXPECT_FALSE(bytes.contains(QByteArray(reinterpret_cast<const char*>(pw.utf16()), pw.size() * 2)));
    EXPECT_FALSE(bytes.contains(QByteArray(reinterpret_cast<const char*>(pw64.utf16()), pw64.size() * 2)));
    EXPECT_FALSE(bytes.contains(pw.toUtf8()));
    EXPECT_FALSE(bytes.contains(pw64.toUtf8()));
}

TEST_F(AccountFlowTest, RefusedPasswordForgetsTheStoredOneAndOtherAnswersKeepIt)
{
    settings->SetText(pos::kAccountEmail, "me@mail.ru");
    ASSERT_TRUE(SetAccountPassword(*settings, "old"));
    settings->SetInt(pos::kAccountConfirmed, 1);
    RegistrationFlow flow(settings.get(), session);

    // An empty 200 body and a 500 both count as a failed confirmation: the flow stays put and the
    // stored password "old" survives.
    for (const auto& [body, status] : {std::pair<std::string, int>{"", 200}, {"no such page", 500}}) {
        Reply("quill_confirm", body, status);
        const FlowOutcome out = flow.ConfirmAnswered("me@mail.ru", "new", flow.Confirm("me@mail.ru", "new"));
        EXPECT_EQ(out.message, "Ошибка операции подтверждения регистрации. Повторите попытку позже.");
        EXPECT_EQ(out.end, FlowOutcome::End::Stay);
        EXPECT_EQ(GetAccountPassword(settings.get()), "old");
    }

    // The body "no" is a refusal: it rejects the dialog, clears the password from the secret store
    // and resets confirmation to 0.
    Reply("quill_confirm", "no");
    const FlowOutcome out = flow.ConfirmAnswered("me@mail.ru", "new", flow.Confirm("me@mail.ru", "new"));
    EXPECT_EQ(out.message, "Неправильный пароль для 'me@mail.ru'");
    EXPECT_EQ(out.end, FlowOutcome::End::Reject);
    EXPECT_EQ(GetAccountPassword(settings.get()), "");
    EXPECT_EQ(settings->Int(pos::kAccountConfirmed), 0);
    QString kept;
    EXPECT_EQ(secrets.Read(kAccountPasswordKey, kept), SecretStore::ReadResult::NotFound);
}

TEST_F(AccountFlowTest, OfflineSendsNothing)
{
    // A session on an address other than the fake service's, with short request and probe timeouts
    // so the test does not wait long.
    auto offline = std::make_shared<ServiceSession>("http://127.0.0.1:9");
    offline->SetTimeouts(2000, 2000);
    offline->SetOnlineProbeTimeout(2000);
    // Recreate's result is deliberately not asserted here.
    offline->Recreate();
    RegistrationFlow flow(settings.get(), offline);
    const FlowOutcome asked = flow.PasswordAnswered("me@mail.ru", flow.RequestPassword("me@mail.ru"));
    EXPECT_EQ(asked.message, "Отсутствует Интернет-соединение.");
    // A failed password request leaves the stored address empty.
    EXPECT_EQ(GetAccountEmail(settings.get()), ""); // nothing stored either
    const FlowOutcome confirmed = flow.ConfirmAnswered("me@mail.ru", "pw", flow.Confirm("me@mail.ru", "pw"));
    EXPECT_EQ(confirmed.message, "Отсутствует Интернет-соединение.");

    TopUpFlow topUp(settings.get(), offline, true);
    RecordingOpener opener;
    const FlowOutcome order = topUp.OrderAnswered(topUp.RequestOrder("100.00"), opener);
    EXPECT_EQ(order.message,
              "Отсутствует Интернет-соединение. Для перехода на сайт Интернет-магазина подключите Интернет.");
    EXPECT_TRUE(opener.opened.isEmpty());
    // None of the three flows reached the fake service.
    EXPECT_EQ(fake.RequestCount(), 0u);
}

TEST_F(AccountFlowTest, AmountsAreNormalisedStoredAndCheckedInDecimal)
{
    const QString range = "Укажите сумму пополнения не меньше 50 руб.\nи не больше 5000 руб.";
    const struct {
        const char* typed;
        const char* amount;
        bool accepted;
    } cases[] = {
        {"1 000,5", "1000.50", true}, {"49,99", "49.99", false}, {"5000.01", "5000.01", false},
        {"50", "50.00", true},        {"5000", "5000.00", true}, {"", "0.00", false},
    };
    TopUpFlow flow(settings.get(), session, true, FakeDns);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        QString amount;
        const QString message = flow.CheckAmount(c.typed, amount);
        EXPECT_EQ(amount, c.amount);
        EXPECT_EQ(settings->Text(pos::kLastTopUpAmount), c.amount); // stored before any check
        EXPECT_EQ(message, c.accepted ? QString() : range);
    }
    // Checking amounts never sends a request.
    EXPECT_EQ(fake.RequestCount(), 0u);
}

TEST_F(AccountFlowTest, PaymentPageOpensOnceThenOnePurchaseNotice)
{
    settings->SetText(pos::kAccountEmail, "me@mail.ru");
    // The '+' in the password checks that the order request encodes it as %2B.
    ASSERT_TRUE(SetAccountPassword(*settings, "pw+1"));
    settings->SetInt(pos::kAccountConfirmed, 1);
    Reply("quill_order", "https://pay.example.com/checkout?id=7");
    Reply("buy", "thanks");
    TopUpFlow flow(settings.get(), session, true, FakeDns);
    RecordingOpener opener;
    // An accepted order opens the returned page exactly once and leaves the message empty.
    const FlowOutcome out = flow.OrderAnswered(flow.RequestOrder("1000.50"), opener);
    EXPECT_EQ(out.end, FlowOutcome::End::Accept);
    EXPECT_EQ(out.message, "");
    EXPECT_EQ(opener.opened, QStringList{"https://pay.example.com/checkout?id=7"});
    const auto order = fake.LastRequest("/yoo/quill_order");
    ASSERT_TRUE(order);
    // The order query holds the address, password, amount and version key in that order. With true
    // as the third constructor argument the key is "0.9.1-wv2"; the last line of this test shows
    // that false gives "0.9.1-wv".
    EXPECT_EQ(order->target, "/yoo/quill_order?zrk=" + Enc("me@mail.ru") + "&btr=" + Enc("pw+1")
                                 + "&svo=" + Enc("1000.50") + "&fpv=" + Enc("0.9.1-wv2"));

    // The purchase notice is a single request to buy in which btr and svo both carry the amount.
    flow.SendPurchaseNotice("1000.50", *session);
    ASSERT_EQ(Sent("buy"), 1u);
    const auto buy = fake.LastRequest("/yoo/buy");
    EXPECT_EQ(buy->target, "/yoo/buy?zrk=" + Enc("me@mail.ru") + "&btr=" + Enc("1000.50") + "&svo=" + Enc("1000.50")
                               + "&fpv=" + Enc("0.9.1-wv2"));
    EXPECT_EQ(TopUpFlow(settings.get(), session, false).VersionKey(), "0.9.1-wv");
}

TEST_F(AccountFlowTest, OnlyAWholeHttpsAddressIsOpened)
{
    // Accepted forms: no port, explicit port 443, an uppercase host and a trailing dot. The opener
    // receives the text exactly as the service returned it.
    for (const char* good : {"https://pay.example.com/checkout?id=7", "https://pay.example.com:443/checkout?id=7",
                             "https://PAY.example.com./checkout?id=7"}) {
        SCOPED_TRACE(good);
        Reply("quill_order", good, 200);
        RecordingOpener opener;
        TopUpFlow flow(settings.get(), session, true, FakeDns);
        const FlowOutcome out = flow.OrderAnswered(flow.RequestOrder("100.00"), opener);
        EXPECT_EQ(out.end, FlowOutcome::End::Accept);
        EXPECT_EQ(opener.opened, QStringList{good});
    }
    // Every one of these answers gives the same error message and opens nothing. They cover user
    // info in the authority, bidi and zero-width characters, control and space characters, literal
    // and numeric IP hosts, localhost names, schemes other than https, relative or hostless URLs,
    // an error status, over-long bodies, a non-ASCII name and its ASCII form, ports other than
    // 443, names that resolve to any non-public address or to nothing, and malformed labels.
    const struct {
        std::string body;
        int status;
    } cases[] = {
        {"https://bank@evil.example/", 200},
        {"https://bank:pw@evil.example/", 200},
        {"https://pay.example.com/\u202Eexe.moc", 200},
        {"https://pay.exa\u200Bmple.com/", 200},
        {"https://pay.example.com/a\x07"
         "b",
         200},
        {"https://pay.example.com/a b", 200},
        {"https://127.0.0.1/pay", 200},
        {"https://2130706433/pay", 200},
        {"https://0x7f.1/pay", 200},
        {"https://[::1]/pay", 200},
        {"https://localhost/pay", 200},
        {"https://LocalHost./pay", 200},
        {"https://shop.localhost/pay", 200},
        {"", 200},
        {"http://pay.example.com/", 200},
        {"file:///etc/passwd", 200},
        {"javascript:alert(1)", 200},
        {"/checkout?id=7", 200},
        {"https:///nohost", 200},
        {"https://pay.example.com/checkout", 500},
        {"https://pay.example.com/" + std::string(1100, 'a'), 200}, // cut at 1,024 bytes
        {"https://p\u0430y.example.com/", 200}, // a Cyrillic letter in the name
        {"https://xn--py-8sb.example.com/", 200}, // the same name in its ASCII form
        {"https://pay.example.com:8443/", 200},
        {"https://pay.example.com:80/", 200},
        {"https://intranet.example.com/pay", 200},
        {"https://router.example.com/pay", 200},
        {"https://loop.example.com/pay", 200},
        {"https://metadata.example.com/pay", 200},
        {"https://v6link.example.com/pay", 200},
        {"https://v6mapped.example.com/pay", 200},
        {"https://v6unique.example.com/pay", 200},
        {"https://half.example.com/pay", 200}, // one inner address among public ones
        {"https://unknown.example.com/pay", 200}, // does not resolve
        {"https://-pay.example.com/", 200},
        {"https://pay..example.com/", 200},
    };
    // One flow serves every case; FakeDns supplies the addresses that the host check looks at.
    TopUpFlow flow(settings.get(), session, true, FakeDns);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body.substr(0, 40) + " " + std::to_string(c.status));
        Reply("quill_order", c.body, c.status);
        RecordingOpener opener;
        const FlowOutcome out = flow.OrderAnswered(flow.RequestOrder("100.00"), opener);
        EXPECT_EQ(out.message, "Ошибка перехода на сайт Интернет-магазина.");
        EXPECT_EQ(out.end, FlowOutcome::End::Stay);
        EXPECT_TRUE(opener.opened.isEmpty());
    }
    // No refused order is followed by a purchase notice.
    EXPECT_EQ(Sent("buy"), 0u);
}

TEST(PublicAddress, Table)
{
    const struct {
        const char* address;
        bool isPublic;
    } cases[] = {
        {"93.184.215.14", true},
        {"8.8.8.8", true},
        {"172.32.0.1", true},
        {"100.128.0.1", true},
        {"2606:2800:21f:cb07:6820:80da:af6b:8b2c", true},
        {"0.0.0.0", false},
        {"10.0.0.1", false},
        {"100.64.0.1", false},
        {"127.0.0.1", false},
        {"127.255.255.254", false},
        {"169.254.169.254", false},
        {"172.16.0.1", false},
        {"172.31.255.255", false},
        {"192.168.0.1", false},
        {"224.0.0.1", false},
        {"255.255.255.255", false},
        {"::", false},
        {"::1", false},
        {"::ffff:10.0.0.1", false},
        {"::ffff:93.184.215.14", false}, // every mapped form is refused, whatever it carries
        {"::ffff:0:7f00:1", false},
        {"::ffff:0:5db8:d70e", false},
        {"64:ff9b::5db8:d70e", false},
        {"64:ff9b:1::1", false},
        {"100::1", false},
        {"100::1:0:0:1", false},
        {"2001:2::1", false},
        {"2001::1", false},
        {"2001:1ff::1", false},
        {"2001:200::1", true},
        {"2001:4860:4860::8888", true},
        {"3fff::1", false},
        {"3fff:fff:ffff::1", false},
        {"3fff:1000::1", true},
        {"3ffe:ffff::1", true},
        {"2620:4f:8000::1", false},
        {"2620:4f:8001::1", true},
        {"5f00::1", false},
        {"4000::1", false},
        {"192.31.196.1", false},
        {"192.52.193.1", false},
        {"192.88.99.1", false},
        {"192.88.98.1", true},
        {"192.175.48.1", false},
        {"198.19.255.255", false},
        {"198.20.0.1", true},
        {"64:ff9b::7f00:1", false},
        {"2002:c0a8:0101::1", false},
        {"2002:5db8:d70e::1", false}, // 6to4 of a public address too
        {"fc00::1", false},
        {"fd12:3456::1", false},
        {"fe80::1", false},
        {"febf::1", false},
        {"ff02::1", false},
        {"2001:db8::1", false},
        {"192.0.2.1", false},
        {"198.51.100.7", false},
        {"203.0.113.255", false},
        {"::ffff:203.0.113.9", false},
        {"192.0.3.1", true},
        {"198.51.101.1", true},
        {"203.0.114.1", true},
        {"not an address", false},
        {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        EXPECT_EQ(IsPublicAddress(c.address), c.isPublic);
    }
}

} // namespace
