#pragma once
// The account registration and the balance top-up without their windows: what is checked before a request, the
// requests to the service's shop endpoints, and what an answer leads to. Each step that talks to the service runs
// on a worker thread; the others run on the UI thread. Messages come back as texts for the dialog to show.

#include "service/service_session.h"

#include <QString>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class SettingsTree;

// Opens an address in the desktop's browser.
class UrlOpener {
public:
    virtual ~UrlOpener() = default;
    virtual void OpenUrl(const QString& url) = 0;
};

// How long the dialogs wait for the service: their own limit, not the query session's half hour.
inline constexpr int kShopTimeoutMs = 60'000;
// A session of the service for the account dialogs, with kShopTimeoutMs limits.
std::shared_ptr<ServiceSession> MakeShopSession();

inline const QString kNoInternetMessage = QStringLiteral("Отсутствует Интернет-соединение.");
inline const QString kWaitText = QStringLiteral("Подождите, выполняется подключение...");

// One request to a shop endpoint: whether the service could be reached at all, and its answer.
struct ShopCall {
    bool online = false;
    ShopAnswer answer;
    bool pageAddress = false; // top-up: the answer is an address the browser may be given
};

// The addresses a host name resolves to, as numeric text ("203.0.113.7", "2001:db8::1"); empty when it does not.
using HostResolver = std::function<std::vector<std::string>(const std::string& host)>;
std::vector<std::string> ResolveHostAddresses(const std::string& host);
// Whether a numeric address is one of the public internet: not private, shared, loopback, link-local,
// unspecified, multicast or reserved (an IPv4 address inside an IPv6 one counts as that IPv4 address).
bool IsPublicAddress(const std::string& address);

// What the dialog does after a step: show message (when not empty), then stay open or end.
struct FlowOutcome {
    enum class End {
        Stay,
        Accept,
        Reject
    };
    QString message;
    End end = End::Stay;
    bool confirmEnabled = false; // registration: the confirm button becomes usable
};

class RegistrationFlow {
public:
    RegistrationFlow(SettingsTree* settings, std::shared_ptr<ServiceSession> session);

    // UI thread. The message to show instead of a request, or empty: then email holds the address to send.
    QString CheckEmail(const QString& typed, QString& email) const;
    // Worker. Tests the connection; when online stores the address and clears the confirmed flag (the stored
    // password stays), then asks the service to mail a password.
    ShopCall RequestPassword(const QString& email);
    // UI thread.
    FlowOutcome PasswordAnswered(const QString& email, const ShopCall& call);

    // UI thread. The message to show instead of a request, or empty: then password holds the text to send.
    QString CheckPassword(const QString& typed, QString& password) const;
    // The stored address the confirmation is sent for (not what the e-mail field shows).
    QString ConfirmEmail() const;
    // Worker.
    ShopCall Confirm(const QString& email, const QString& password);
    // UI thread. A confirmed password goes to the secret store (params.dat keeps its field empty); "no" forgets
    // the stored one.
    FlowOutcome ConfirmAnswered(const QString& email, const QString& password, const ShopCall& call);

    // The address the service last accepted a password request for in this dialog, upper case.
    const QString& LastAnsweredEmail() const { return lastAnswered_; }

private:
    SettingsTree* settings_;
    std::shared_ptr<ServiceSession> session_;
    QString lastAnswered_;
};

class TopUpFlow {
public:
    // webView2: whether pages are shown by the web engine (the version key says so).
    TopUpFlow(SettingsTree* settings, std::shared_ptr<ServiceSession> session, bool webView2,
              HostResolver resolver = ResolveHostAddresses);

    // UI thread. Normalises the typed amount and stores it (section 6 text2) before any check, so a refused amount
    // is shown again next time; the message to show, or empty: then amount holds the text to send.
    QString CheckAmount(const QString& typed, QString& amount) const;
    // Worker: the connection test, the order of a payment page and the check of its address (which resolves it).
    ShopCall RequestOrder(const QString& amount);
    // UI thread. On success the payment page has been opened through opener and the caller sends the purchase
    // notice (SendPurchaseNotice) without waiting for it.
    FlowOutcome OrderAnswered(const ShopCall& call, UrlOpener& opener);
    // Worker: the purchase notice; its answer is not read.
    void SendPurchaseNotice(const QString& amount, ServiceSession& session) const;

    QString VersionKey() const;
    // The only answer opened as the payment page: a whole https address on the default port whose host is an
    // ASCII name (not an address literal) that resolves to public addresses only.
    static bool IsPaymentAddress(const ShopAnswer& answer, const HostResolver& resolver);

private:
    SettingsTree* settings_;
    std::shared_ptr<ServiceSession> session_;
    bool webView2_;
    HostResolver resolver_;
};

// The amount as the dialog shows it on opening: section 6 text2, "0.0" without a store.
QString LastTopUpAmount(const SettingsTree* settings);
