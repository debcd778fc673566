#pragma once
// The account dialogs: the e-mail registration (RegisterAccount), the balance top-up (DlgPayment) and the about
// box (CAboutDlg). Requests to the service run on a worker while the dialog waits with its controls disabled; a
// dialog that has been closed never receives the answer, and closing it cancels the request.

#include "service/account_flows.h"

#include <QDialog>
#include <QPointer>

#include <functional>
#include <memory>

class FooButton;
class QLabel;
class QLineEdit;
class QPushButton;
class SettingsTree;

struct AccountDialogEnv {
    SettingsTree* settings = nullptr;
    // Makes the session a dialog sends its requests through (default: MakeShopSession).
    std::function<std::shared_ptr<ServiceSession>()> makeSession;
    // Runs work off the UI thread on a worker that shut-down joins before the stores go; false when it could not be
    // started (default: none can, and every request fails as unsent).
    std::function<bool(std::function<void()>)> runWorker;
    // A plain message box (default: ShowMessageBox).
    std::function<void(QWidget* parent, const QString& text)> message;
    // Opens the payment page and the home page (required for DlgPayment and CAboutDlg).
    UrlOpener* opener = nullptr;
    // Resolves the payment page's host on the worker (default: the system's resolver).
    HostResolver resolveHost;
    // Whether pages are shown by the web engine (the top-up's version key).
    bool webView2 = true;
    // Carries the purchase notice after the top-up dialog has closed; null: no notice.
    std::shared_ptr<ServiceSession> noticeSession;
    // The about box's registration; true after a confirmed registration (default: RegisterAccount, modal).
    std::function<bool(QWidget* parent)> registerAccount;
    // The program's home page (default: the service's base address + "/ai/").
    QString homePage;
};

// Fills the defaults of an environment.
AccountDialogEnv WithDefaults(AccountDialogEnv env);

// Runs a request of a dialog on a worker and hands its result to done on the UI thread, unless the dialog has gone.
class AccountDialogBase : public QDialog {
    Q_OBJECT
public:
    AccountDialogBase(AccountDialogEnv env, QWidget* parent);
    ~AccountDialogBase() override;

    bool Busy() const { return busy_; }
    QLabel* WaitLabel() const { return wait_; }

protected:
    // Disables the dialog's inputs and shows the wait text, runs work on a worker, then (UI thread) enables them
    // again and calls done with the result.
    void RunRequest(std::function<ShopCall()> work, std::function<void(const ShopCall&)> done);
    void Show(const QString& text);
    virtual void SetInputsEnabled(bool enabled) = 0;

    AccountDialogEnv env_;
    std::shared_ptr<ServiceSession> session_;
    QLabel* wait_ = nullptr;

private:
    bool busy_ = false;
};

class RegisterAccount : public AccountDialogBase {
    Q_OBJECT
public:
    explicit RegisterAccount(AccountDialogEnv env, QWidget* parent = nullptr);

    void OnGetPassword();
    void OnConfirm();

    QLineEdit* EmailEdit() const { return email_; }
    QLineEdit* PasswordEdit() const { return password_; }
    QPushButton* GetPasswordButton() const { return getPassword_; }
    QPushButton* ConfirmButton() const { return confirm_; }
    QPushButton* CloseButton() const { return close_; }
    const RegistrationFlow& Flow() const { return *flow_; }

protected:
    void SetInputsEnabled(bool enabled) override;

private:
    std::shared_ptr<RegistrationFlow> flow_;
    QLineEdit* email_ = nullptr;
    QLineEdit* password_ = nullptr;
    QPushButton* getPassword_ = nullptr;
    QPushButton* confirm_ = nullptr;
    QPushButton* close_ = nullptr;
    bool confirmAllowed_ = false;
};

class DlgPayment : public AccountDialogBase {
    Q_OBJECT
public:
    explicit DlgPayment(AccountDialogEnv env, QWidget* parent = nullptr);

    void OnContinue();

    QLineEdit* UserEdit() const { return user_; }
    QLineEdit* BalanceEdit() const { return balance_; }
    QLineEdit* AmountEdit() const { return amount_; }
    QPushButton* ContinueButton() const { return continue_; }
    QPushButton* CancelButton() const { return cancel_; }

protected:
    void SetInputsEnabled(bool enabled) override;

private:
    std::shared_ptr<TopUpFlow> flow_;
    QLineEdit* user_ = nullptr;
    QLineEdit* balance_ = nullptr;
    QLineEdit* amount_ = nullptr;
    QPushButton* continue_ = nullptr;
    QPushButton* cancel_ = nullptr;
};

class CAboutDlg : public QDialog {
    Q_OBJECT
public:
    explicit CAboutDlg(AccountDialogEnv env, QWidget* parent = nullptr);

    // The status line and the register button, from the settings as they are now.
    void ShowAccountStatus();
    void OnHomePage();
    void OnRegister();

    QLabel* ProductName() const { return product_; }
    QLineEdit* StatusLine() const { return status_; }
    QPushButton* RegisterButton() const { return register_; }
    FooButton* HomePageButton() const { return homePage_; }
    QPushButton* CloseButton() const { return close_; }
    bool Registered() const { return registered_; }

private:
    AccountDialogEnv env_;
    QLabel* product_ = nullptr;
    QLineEdit* status_ = nullptr;
    QPushButton* register_ = nullptr;
    FooButton* homePage_ = nullptr;
    QPushButton* close_ = nullptr;
    bool registered_ = false;
};
