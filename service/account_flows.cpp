/*
 * Carries out the account registration and the balance top-up that the dialogs drive: checks on
 * typed input, calls to the shop endpoints through a ServiceSession, and the FlowOutcome each
 * answer leads to. Registration runs CheckEmail, RequestPassword and PasswordAnswered, then
 * CheckPassword, Confirm and ConfirmAnswered. The settings tree holds the e-mail, the confirmed
 * flag and the password between those steps, and lastAnswered_ refuses a second request for the
 * same address. The top-up runs CheckAmount, RequestOrder, OrderAnswered and SendPurchaseNotice;
 * IsPaymentAddress and the address filters here decide whether an answer may be handed to the
 * browser. Every value sent to an endpoint is Base64-encoded, and each request step first tests
 * that the session is online, returning a ShopCall with online false when it is not.
 */
#include "service/account_flows.h"

#include "core/account.h"
#include "core/settings_positions.h"
#include "core/settings_tree.h"
#include "core/text_utils.h"
#include "quillora_version.h"

#include <QUrl>

#include <boost/multiprecision/cpp_dec_float.hpp>

#include <algorithm>
#include <stdexcept>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace {

using Money = boost::multiprecision::number<boost::multiprecision::cpp_dec_float<24>>;

// The program version goes with every request as its last argument; the top-up sends it with a
// suffix (VersionKey).
const QString kVersion = QStringLiteral(QUILLORA_VERSION);

// Only a reply that came back whole with status 200 is read for its words: an error page of a proxy or of the
// service says nothing about the account.
bool Answered(const ShopCall& call, const char* word)
{
    // The word test is a substring match, so the order of the checks in the callers decides which
    // word wins for an answer that contains several.
    return call.online && call.answer.Ok() && call.answer.text.contains(QLatin1String(word));
}

// A host name of ASCII letters, digits and hyphens in dot-separated labels: no IDN (also none in its ACE form
// "xn--"), no address literal in any spelling, no name of this machine.
bool IsPlainHostName(const QString& host)
{
    // localhost and its subdomains are plain ASCII names that the label loop would accept, so they
    // are refused here first.
    if (host.isEmpty() || host == u"localhost" || host.endsWith(QLatin1String(".localhost")))
        return false;
    // The split keeps empty parts, so "a..b" or a leading dot gives an empty label and is refused.
    // Trailing dots are chopped by the caller beforehand.
    for (const QStringView label : QStringView(host).split(u'.')) {
        if (label.isEmpty() || label.size() > 63 || label.startsWith(u"xn--") || label.front() == u'-'
            || label.back() == u'-')
            return false;
        // Upper-case letters fail this range test, so the caller must lower-case the host first.
        for (const QChar c : label) {
            const char16_t u = c.unicode();
            if (!((u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '-'))
                return false;
        }
    }
    // A top-level domain never starts with a digit; a last label that does makes the host an IPv4 address in one
    // of its spellings (127.0.0.1, 2130706433, 0x7f.1).
    const QString last = host.section(u'.', -1);
    // The loop has already refused empty labels, so last is never empty and front() is valid.
    // Example: "0x7f.1" ends in "1" and is refused; "pay.example.com" ends in "com" and passes.
    return !last.front().isDigit();
}

// a holds the four address bytes in network order. The masks pick the ranges: b1 & 0xC0 == 64
// matches 100.64 to 100.127, b1 & 0xF0 == 16 matches 172.16 to 172.31, and b1 & 0xFE == 18 matches
// 198.18 and 198.19. b0 >= 224 also covers 240/4 and the broadcast address.
bool PublicIpv4(const unsigned char* a)
{
    const unsigned b0 = a[0];
    const unsigned b1 = a[1];
    return !(b0 == 0 || b0 == 10 || b0 == 127 || b0 >= 224 // this network, private, loopback, multicast
             || (b0 == 100 && (b1 & 0xC0) == 64) // shared (carrier NAT)
             || (b0 == 169 && b1 == 254) // link-local
             || (b0 == 172 && (b1 & 0xF0) == 16) // private
             || (b0 == 192 && b1 == 168) // private
             || (b0 == 192 && b1 == 0 && a[2] == 0) // protocol assignments
             || (b0 == 198 && (b1 & 0xFE) == 18) // benchmarking
             || (b0 == 192 && b1 == 0 && a[2] == 2) // documentation (TEST-NET-1)
             || (b0 == 198 && b1 == 51 && a[2] == 100) // documentation (TEST-NET-2)
             || (b0 == 203 && b1 == 0 && a[2] == 113) // documentation (TEST-NET-3)
             || (b0 == 192 && b1 == 31 && a[2] == 196) // AS112
             || (b0 == 192 && b1 == 52 && a[2] == 193) // AMT
             || (b0 == 192 && b1 == 88 && a[2] == 99) // 6to4 relay anycast
             || (b0 == 192 && b1 == 175 && a[2] == 48)); // AS112 direct delegation
}

// Only the global unicast range (2000::/3) outside its special-purpose blocks: this leaves out the unspecified and
// loopback addresses, every mapped, translated and compatible form of an IPv4 address (::ffff:0:0/96,
// ::ffff:0:0:0/96, 64:ff9b::/96, 64:ff9b:1::/48, ::/96), the discard and dummy prefixes (100::/63), unique local,
// link-local and multicast addresses and the SRv6 block (5f00::/16); within it the protocol assignments
// (2001::/23: Teredo, benchmarking, AMT, AS112, ORCHID), documentation (2001:db8::/32, 3fff::/20), 6to4
// (2002::/16) and the AS112 delegation (2620:4f:8000::/48) are refused too.
bool PublicIpv6(const unsigned char* a)
{
    // 2000::/3 means the top three bits are 001, that is a first byte from 0x20 to 0x3F. This
    // single test refuses ::1, ::ffff:..., 64:ff9b::, fc00::/7, fe80::/10 and ff00::/8.
    if ((a[0] & 0xE0) != 0x20)
        return false;
    // (a[2] & 0xFE) == 0 matches a third byte of 0x00 or 0x01, which is the /23 boundary. The last
    // line matches 2620:4f:8000::/48 byte by byte.
    return !((a[0] == 0x20 && a[1] == 0x01 && (a[2] & 0xFE) == 0x00) // 2001::/23
             || (a[0] == 0x20 && a[1] == 0x01 && a[2] == 0x0D && a[3] == 0xB8) // 2001:db8::/32
             || (a[0] == 0x3F && a[1] == 0xFF && (a[2] & 0xF0) == 0x00) // 3fff::/20
             || (a[0] == 0x20 && a[1] == 0x02) // 2002::/16
             || (a[0] == 0x26 && a[1] == 0x20 && a[2] == 0x00 && a[3] == 0x4F && a[4] == 0x80 && a[5] == 0x00));
}

} // namespace

// With AF_INET, inet_pton accepts only the dotted-quad form, and the buffer is sized for the 16
// bytes of IPv6. Any text that is not a numeric address is not public. An IPv6 form carrying an
// IPv4 address lies outside 2000::/3, so it is refused.
bool IsPublicAddress(const std::string& address)
{
    unsigned char bytes[16] = {};
    if (inet_pton(AF_INET, address.c_str(), bytes) == 1)
        return PublicIpv4(bytes);
    if (inet_pton(AF_INET6, address.c_str(), bytes) == 1)
        return PublicIpv6(bytes);
    return false;
}

// A getaddrinfo failure yields an empty list, which IsPaymentAddress treats as not a payment page.
// freeaddrinfo is reached only on success, the only case in which found was filled. Duplicates are
// not removed, and entries of any other family are skipped.
std::vector<std::string> ResolveHostAddresses(const std::string& host)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0)
        return {};
    std::vector<std::string> out;
    for (const addrinfo* ai = found; ai; ai = ai->ai_next) {
        char text[INET6_ADDRSTRLEN] = {};
        const void* raw = nullptr;
        if (ai->ai_family == AF_INET)
            raw = &reinterpret_cast<const sockaddr_in*>(ai->ai_addr)->sin_addr;
        else if (ai->ai_family == AF_INET6)
            raw = &reinterpret_cast<const sockaddr_in6*>(ai->ai_addr)->sin6_addr;
        if (raw && inet_ntop(ai->ai_family, raw, text, sizeof text))
            out.emplace_back(text);
    }
    freeaddrinfo(found);
    return out;
}

// The timeouts are set before Recreate is called on the new session.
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

// The address is stored and the confirmed flag cleared only once the session is online, and before
// the request is made, so a request that then fails still leaves the account unconfirmed.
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

// Unlike RequestPassword, this writes nothing to the settings before the answer comes back.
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

// An answer with neither word leaves the stored password and the flag as they were, and the dialog
// stays open.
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

// An empty resolver passed explicitly is replaced as well, so resolver_ is never empty.
TopUpFlow::TopUpFlow(SettingsTree* settings, std::shared_ptr<ServiceSession> session, bool webView2,
                     HostResolver resolver)
    : settings_(settings)
    , session_(std::move(session))
    , webView2_(webView2)
    , resolver_(resolver ? std::move(resolver) : HostResolver(ResolveHostAddresses))
{
}

// The amount is stored before it is parsed. Text that does not parse as a number throws and gets
// the first message. The bounds are inclusive: "49.99" is refused and "5000" is accepted. The
// 24-digit decimal type compares these values exactly.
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

// Example: version text V gives "V-wv2" with the web engine and "V-wv" without it.
QString TopUpFlow::VersionKey() const
{
    return kVersion + (webView2_ ? QStringLiteral("-wv2") : QStringLiteral("-wv"));
}

// The address check runs here on the worker, because it resolves the host name.
ShopCall TopUpFlow::RequestOrder(const QString& amount)
{
    ShopCall call;
    if (!session_ || !session_->IsOnline())
        return call;
    call.online = true;
    call.answer = session_->CallShopEndpoint(ShopEndpoint::Order, Base64Encode(GetAccountEmail(settings_)),
                                             Base64Encode(GetAccountPassword(settings_)), Base64Encode(amount),
                                             Base64Encode(VersionKey()));
    call.pageAddress = IsPaymentAddress(call.answer, resolver_);
    return call;
}

// A refused answer at any step gives false. A truncated body or a non-200 status is never opened,
// even if its text looks like an address.
bool TopUpFlow::IsPaymentAddress(const ShopAnswer& answer, const HostResolver& resolver)
{
    if (!answer.Ok() || answer.truncated)
        return false;
    const QString text = answer.text.trimmed();
    // Printable ASCII only: no control, format (bidi overrides, zero-width marks) or space characters, and no
    // look-alike letters: what the browser opens must be what the user could read.
    for (const QChar c : text) {
        // Only 0x21 to 0x7E pass, so a space inside the address refuses it; the ends were already
        // trimmed.
        if (c.unicode() <= 0x20 || c.unicode() >= 0x7F)
            return false;
    }
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != QLatin1String("https") || !url.userInfo().isEmpty())
        return false;
    // port() is -1 when the address names no port; any port other than 443 is refused.
    if (url.port() != -1 && url.port() != 443)
        return false;
    // Example: "Pay.Example.COM." becomes "pay.example.com". A missing resolver counts as no
    // addresses.
    QString host = url.host(QUrl::FullyEncoded).toLower();
    while (host.endsWith(u'.'))
        host.chop(1);
    if (!IsPlainHostName(host))
        return false;
    const std::vector<std::string> addresses = resolver ? resolver(host.toStdString()) : std::vector<std::string>();
    // A single private or reserved address among those resolved refuses the whole host.
    return !addresses.empty() && std::all_of(addresses.begin(), addresses.end(), IsPublicAddress);
}

FlowOutcome TopUpFlow::OrderAnswered(const ShopCall& call, UrlOpener& opener)
{
    FlowOutcome out;
    if (!call.online) {
        out.message = QStringLiteral(
            "Отсутствует Интернет-соединение. Для перехода на сайт Интернет-магазина подключите Интернет.");
        return out;
    }
    if (!call.pageAddress) {
        out.message = QStringLiteral("Ошибка перехода на сайт Интернет-магазина.");
        return out;
    }
    // This opens the same trimmed text that IsPaymentAddress checked.
    opener.OpenUrl(call.answer.text.trimmed());
    out.end = FlowOutcome::End::Accept;
    return out;
}

// The amount is encoded once and sent in two argument positions; no password is sent. The call
// uses the session passed in, not session_.
void TopUpFlow::SendPurchaseNotice(const QString& amount, ServiceSession& session) const
{
    const QString sum = Base64Encode(amount);
    session.CallShopEndpoint(ShopEndpoint::Buy, Base64Encode(GetAccountEmail(settings_)), sum, sum,
                             Base64Encode(VersionKey()));
}

QString LastTopUpAmount(const SettingsTree* settings)
{
    // Without a settings tree the dialog opens with "0.0".
    return settings ? settings->Text(pos::kLastTopUpAmount) : QStringLiteral("0.0");
}
