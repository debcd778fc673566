#include "service/account_flows.h"

#include "core/account.h"
#include "core/settings_positions.h"
#include "core/settings_tree.h"
#include "core/text_utils.h"
#include "quillora_version.h"

#include <QUrl>

#include <boost/multiprecision/cpp_dec_float.hpp>

#include <stdexcept>

namespace {

using Money = boost::multiprecision::number<boost::multiprecision::cpp_dec_float<24>>;

const QString kVersion = QStringLiteral(QUILLORA_VERSION);

// Only a reply that came back whole with status 200 is read for its words: an error page of a proxy or of the
// service says nothing about the account.
bool Answered(const ShopCall& call, const char* word)
{
    return call.online && call.answer.Ok() && call.answer.text.contains(QLatin1String(word));
}

} // namespace

std::shared_ptr<ServiceSession> MakeShopSession()
{
    auto session = std::make_shared<ServiceSession>();
    session->SetTimeouts(kShopTimeoutMs, kShopTimeoutMs);
    session->Recreate();
    return session;
}

RegistrationFlow::RegistrationFlow(SettingsTree* settings, std::shared_ptr<ServiceSession> session)
    : settings_(settings)
    , session_(std::move(session))
{
}

QString RegistrationFlow::CheckEmail(const QString& typed, QString& email) const
{
    email = typed.trimmed();
    if (email.isEmpty())
        return QStringLiteral("Укажите ваш адрес электронной почты.");
    if (!IsValidEmail(email))
        return u'\'' + email + QStringLiteral("' не является адресом электронной почты.");
    if (email.toUpper() == lastAnswered_) {
        return QStringLiteral("Запрос на регистрацию '") + email
               + QStringLiteral("'  уже был выполнен. Если пароль не был получен, уточните ваш email или повторите "
                                "запрос позже.");
    }
    return {};
}

ShopCall RegistrationFlow::RequestPassword(const QString& email)
{
    ShopCall call;
    if (!session_ || !session_->IsOnline())
        return call;
    call.online = true;
    if (settings_) {
        settings_->SetText(pos::kAccountEmail, email);
        settings_->SetInt(pos::kAccountConfirmed, 0);
    }
    call.answer = session_->CallShopEndpoint(ShopEndpoint::Register, Base64Encode(email), Base64Encode(kVersion));
    return call;
}

FlowOutcome RegistrationFlow::PasswordAnswered(const QString& email, const ShopCall& call)
{
    FlowOutcome out;
    if (!call.online) {
        out.message = kNoInternetMessage;
    } else if (Answered(call, "ok") || Answered(call, "re")) {
        out.message = QStringLiteral("Проверьте входящие сообщения '") + email
                      + QStringLiteral("' в вашей почтовой программе. \n\nСкопируйте и вставьте ниже полученный "
                                       "пароль для подтверждения регистрации.");
        out.confirmEnabled = true;
        lastAnswered_ = email.toUpper();
    } else if (Answered(call, "block")) {
        out.message = QStringLiteral("Аккаунт заблокирован.");
    } else {
        out.message = QStringLiteral("Ошибка создания аккаунта. Повторите попытку позже.");
    }
    return out;
}

QString RegistrationFlow::CheckPassword(const QString& typed, QString& password) const
{
    password = typed.trimmed();
    if (password.isEmpty())
        return QStringLiteral("Введите пароль аккаунта.");
    return {};
}

QString RegistrationFlow::ConfirmEmail() const { return GetAccountEmail(settings_); }

ShopCall RegistrationFlow::Confirm(const QString& email, const QString& password)
{
    ShopCall call;
    if (!session_ || !session_->IsOnline())
        return call;
    call.online = true;
    call.answer = session_->CallShopEndpoint(ShopEndpoint::Confirm, Base64Encode(email), Base64Encode(password),
                                             Base64Encode(kVersion));
    return call;
}

FlowOutcome RegistrationFlow::ConfirmAnswered(const QString& email, const QString& password, const ShopCall& call)
{
    FlowOutcome out;
    if (!call.online) {
        out.message = kNoInternetMessage;
    } else if (Answered(call, "confirmed")) {
        if (settings_) {
            SetAccountPassword(*settings_, password);
            settings_->SetInt(pos::kAccountConfirmed, 1);
        }
        out.message = QStringLiteral("Регистрация email подтверждена. ");
        out.end = FlowOutcome::End::Accept;
    } else if (Answered(call, "no")) {
        if (settings_) {
            SetAccountPassword(*settings_, QString());
            settings_->SetInt(pos::kAccountConfirmed, 0);
        }
        out.message = QStringLiteral("Неправильный пароль для '") + email + u'\'';
        out.end = FlowOutcome::End::Reject;
    } else {
        out.message = QStringLiteral("Ошибка операции подтверждения регистрации. Повторите попытку позже.");
    }
    return out;
}

TopUpFlow::TopUpFlow(SettingsTree* settings, std::shared_ptr<ServiceSession> session, bool webView2)
    : settings_(settings)
    , session_(std::move(session))
    , webView2_(webView2)
{
}

QString TopUpFlow::CheckAmount(const QString& typed, QString& amount) const
{
    amount = NormalizeAmount(typed);
    if (settings_)
        settings_->SetText(pos::kLastTopUpAmount, amount);
    Money value;
    try {
        value = Money(amount.toStdString());
    } catch (const std::exception&) {
        return QStringLiteral("Укажите сумму пополнения.");
    }
    if (value < Money(50) || value > Money(5000))
        return QStringLiteral("Укажите сумму пополнения не меньше 50 руб.\nи не больше 5000 руб.");
    return {};
}

QString TopUpFlow::VersionKey() const
{
    return kVersion + (webView2_ ? QStringLiteral("-wv2") : QStringLiteral("-wv"));
}

ShopCall TopUpFlow::RequestOrder(const QString& amount)
{
    ShopCall call;
    if (!session_ || !session_->IsOnline())
        return call;
    call.online = true;
    call.answer = session_->CallShopEndpoint(ShopEndpoint::Order, Base64Encode(GetAccountEmail(settings_)),
                                             Base64Encode(GetAccountPassword(settings_)), Base64Encode(amount),
                                             Base64Encode(VersionKey()));
    return call;
}

bool TopUpFlow::IsPaymentAddress(const ShopAnswer& answer)
{
    if (!answer.Ok() || answer.truncated)
        return false;
    const QString text = answer.text.trimmed();
    // No control, format (bidi overrides, zero-width marks) or space characters: what the browser opens must be
    // what the user could read.
    for (const QChar c : text) {
        const QChar::Category category = c.category();
        if (category == QChar::Other_Control || category == QChar::Other_Format || c.isSpace())
            return false;
    }
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != QLatin1String("https") || !url.userInfo().isEmpty())
        return false;
    QString host = url.host().toLower();
    while (host.endsWith(u'.'))
        host.chop(1);
    if (host.isEmpty() || host.contains(u':')) // no host, or an IPv6 literal
        return false;
    if (host == u"localhost" || host.endsWith(QLatin1String(".localhost")))
        return false;
    // A top-level domain never starts with a digit; a last label that does makes the host an IPv4 address in one
    // of its spellings (127.0.0.1, 2130706433, 0x7f.1).
    const QString last = host.section(u'.', -1);
    return !last.isEmpty() && !last.front().isDigit();
}

FlowOutcome TopUpFlow::OrderAnswered(const ShopCall& call, UrlOpener& opener)
{
    FlowOutcome out;
    if (!call.online) {
        out.message = QStringLiteral(
            "Отсутствует Интернет-соединение. Для перехода на сайт Интернет-магазина подключите Интернет.");
        return out;
    }
    if (!IsPaymentAddress(call.answer)) {
        out.message = QStringLiteral("Ошибка перехода на сайт Интернет-магазина.");
        return out;
    }
    opener.OpenUrl(call.answer.text.trimmed());
    out.end = FlowOutcome::End::Accept;
    return out;
}

void TopUpFlow::SendPurchaseNotice(const QString& amount, ServiceSession& session) const
{
    const QString sum = Base64Encode(amount);
    session.CallShopEndpoint(ShopEndpoint::Buy, Base64Encode(GetAccountEmail(settings_)), sum, sum,
                             Base64Encode(VersionKey()));
}

QString LastTopUpAmount(const SettingsTree* settings)
{
    return settings ? settings->Text(pos::kLastTopUpAmount) : QStringLiteral("0.0");
}
