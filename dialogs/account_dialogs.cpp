/*
 * Builds three account windows: e-mail registration, balance top-up and the about box.
 * RegisterAccount and DlgPayment share AccountDialogBase, which fills the hooks the caller leaves
 * empty with defaults and runs each service request through env's runWorker. Input checks and the
 * reading of answers belong to a flow object (RegistrationFlow, TopUpFlow) held by shared pointer,
 * so the work handed to runWorker keeps its own copy. RunRequest marks the dialog busy, disables
 * its inputs and shows the wait label; the answer comes back through the application's event loop
 * and reaches the dialog only if it still exists. CAboutDlg shows the account status and opens
 * registration through env's registerAccount hook.
 */
#include "dialogs/screen_fit.h"
#include "dialogs/account_dialogs.h"

#include "core/account.h"
#include "core/settings_tree.h"
#include "core/text_utils.h"
#include "dialogs/foo_button.h"
#include "platform/message_box.h"
#include "platform/plain_text.h"
#include "quillora_version.h"

#include <QApplication>
#include <QFont>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

namespace {

// A bold, centred label with the wait text at the given pixel size, hidden at first. RunRequest
// shows it while a request runs and hides it when the answer arrives.
QLabel* MakeWaitLabel(QWidget* parent, int pixels)
{
    auto* label = new TextLabel(kWaitText, parent);
    QFont font(QStringLiteral("Arial"));
    font.setPixelSize(pixels);
    font.setBold(true);
    label->setFont(font);
    label->setAlignment(Qt::AlignCenter);
    // Its room is kept while it is hidden, so the dialog does not grow and move its controls when a request starts.
    QSizePolicy policy = label->sizePolicy();
    policy.setRetainSizeWhenHidden(true);
    label->setSizePolicy(policy);
    label->hide();
    return label;
}

// Both read-only and disabled, so the field shows a value but can be neither edited nor focused.
QLineEdit* ReadOnlyEdit(QWidget* parent)
{
    auto* edit = new QLineEdit(parent);
    edit->setReadOnly(true);
    edit->setEnabled(false);
    return edit;
}

} // namespace

// Fills each hook env leaves empty. The default runWorker starts nothing and returns false, which
// RunRequest answers at once with an empty ShopCall. The default home page is ServiceBaseUrl()
// followed by "/ai/".
AccountDialogEnv WithDefaults(AccountDialogEnv env)
{
    if (!env.makeSession)
        env.makeSession = [] { return MakeShopSession(); };
    if (!env.runWorker) // requests need the caller's workers, which shut-down joins
        env.runWorker = [](const std::function<void()>&) { return false; };
    if (!env.message) {
        env.message = [](QWidget* parent, const QString& text) {
            ShowMessageBox(parent, text, QMessageBox::Information, QStringLiteral("Квиллора"));
        };
    }
    if (env.homePage.isEmpty())
        env.homePage = QString::fromStdString(ServiceBaseUrl()) + QStringLiteral("/ai/");
    if (!env.registerAccount) {
        // The copy is taken before registerAccount is set, so the hook does not capture itself.
        // The registration dialog it builds fills its own defaults again.
        AccountDialogEnv inner = env;
        env.registerAccount = [inner](QWidget* parent) {
            RegisterAccount dialog(inner, parent);
            return dialog.exec() == QDialog::Accepted;
        };
    }
    return env;
}

AccountDialogBase::AccountDialogBase(AccountDialogEnv env, QWidget* parent)
    : QDialog(parent)
    , env_(WithDefaults(std::move(env)))
{
    // One session per dialog, made once here; each flow built in the derived constructors gets
    // this same session.
    session_ = env_.makeSession();
}

AccountDialogBase::~AccountDialogBase()
{
    // A request still running ends now; its result finds no dialog.
    if (session_)
        session_->Cancel();
}

void AccountDialogBase::Show(const QString& text)
{
    if (!text.isEmpty())
        env_.message(this, text);
}

void AccountDialogBase::RunRequest(std::function<ShopCall()> work, std::function<void(const ShopCall&)> done)
{
    // busy_ is set first so that the handlers' Busy() check drops a second click or Enter while
    // this request runs.
    busy_ = true;
    SetInputsEnabled(false);
    wait_->show();
    QPointer<AccountDialogBase> self(this);
    // The post is always queued, even when runWorker refuses and finish runs right here on the
    // calling thread. Either way, done runs later from the event loop, never inside RunRequest.
    // For example, a refused start posts an empty ShopCall, and the dialog re-enables its inputs
    // before done sees it.
    auto finish = [self, done](ShopCall call) {
        // Posted to the application object, which outlives every dialog; the dialog is looked for only here.
        QMetaObject::invokeMethod(
            qApp,
            [self, done, call] {
                // The QPointer is null once the dialog is destroyed; the answer is then dropped,
                // with no flag, label or input touched.
                if (!self)
                    return;
                self->busy_ = false;
                self->wait_->hide();
                self->SetInputsEnabled(true);
                done(call);
            },
            Qt::QueuedConnection);
    };
    // The work runs wherever runWorker puts it and touches no widget; only the queued part of
    // finish reaches the dialog.
    const bool started = env_.runWorker([work, finish] { finish(work()); });
    if (!started)
        finish(ShopCall{});
}

// RegisterAccount

RegisterAccount::RegisterAccount(AccountDialogEnv env, QWidget* parent)
    : AccountDialogBase(std::move(env), parent)
{
    setWindowTitle(QStringLiteral("Регистрация адреса электронной почты"));
    // The flow is shared so that the request lambdas can hold their own copy, which keeps the flow
    // alive whatever happens to the dialog.
    flow_ = std::make_shared<RegistrationFlow>(env_.settings, session_);

    auto* layout = new QVBoxLayout(this);
    auto* intro = new TextLabel(
        QStringLiteral("Чтобы зарегистрировать email для работы с нейросетями: \n1. введите email и нажмите "
                       "'Получить пароль аккаунта' \n2. через 1-5 минуты проверьте входящие сообщения\n3. "
                       "скопируйте и вставьте полученный пароль в поле для подтверждения"),
        this);
    intro->setWordWrap(true);
    layout->addWidget(intro);

    layout->addWidget(new TextLabel(QStringLiteral("Email пользователя"), this));
    auto* emailRow = new QHBoxLayout;
    email_ = new QLineEdit(this);
    getPassword_ = new QPushButton(QStringLiteral("Получить пароль аккаунта"), this);
    emailRow->addWidget(email_, 1);
    emailRow->addWidget(getPassword_);
    layout->addLayout(emailRow);
    wait_ = MakeWaitLabel(this, 16);
    layout->addWidget(wait_);

    layout->addWidget(
        new TextLabel(QStringLiteral("Пароль аккаунта (скопируйте из сообщения вашей почтовой программы)"), this));
    auto* passwordRow = new QHBoxLayout;
    password_ = new QLineEdit(this);
    confirm_ = new QPushButton(QStringLiteral("Подтвердить регистрацию"), this);
    passwordRow->addWidget(password_, 1);
    passwordRow->addWidget(confirm_);
    layout->addLayout(passwordRow);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    close_ = new QPushButton(QStringLiteral("Закрыть окно"), this);
    close_->setAutoDefault(false);
    buttons->addWidget(close_);
    layout->addLayout(buttons);

    getPassword_->setAutoDefault(false);
    confirm_->setAutoDefault(false);
    // Enter acts on the button beside the field being typed in: the e-mail asks for the password, the password
    // confirms.
    getPassword_->setDefault(true);
    // Connected with the dialog as context, so the link ends with the dialog. Focus moving to any
    // other widget leaves the default button as it was.
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
        if (now == email_)
            getPassword_->setDefault(true);
        else if (now == password_)
            confirm_->setDefault(true);
    });
    connect(getPassword_, &QPushButton::clicked, this, &RegisterAccount::OnGetPassword);
    connect(confirm_, &QPushButton::clicked, this, &RegisterAccount::OnConfirm);
    connect(close_, &QPushButton::clicked, this, &QDialog::reject);

    email_->setText(GetAccountEmail(env_.settings));
    // A stored address lets the user confirm without asking for a new password; otherwise the
    // confirm button stays off until an answer allows it.
    confirmAllowed_ = !email_->text().isEmpty();
    confirm_->setEnabled(confirmAllowed_);
    resize(520, sizeHint().height());
    FitToScreen(this);
}

void RegisterAccount::SetInputsEnabled(bool enabled)
{
    email_->setEnabled(enabled);
    password_->setEnabled(enabled);
    getPassword_->setEnabled(enabled);
    // Re-enabling after a request keeps the confirm button off unless confirmAllowed_ has been
    // set.
    confirm_->setEnabled(enabled && confirmAllowed_);
}

void RegisterAccount::OnGetPassword()
{
    if (Busy())
        return;
    QString email;
    // A non-empty refusal is shown and nothing is sent; otherwise email holds the value to send.
    const QString refusal = flow_->CheckEmail(email_->text(), email);
    if (!refusal.isEmpty()) {
        Show(refusal);
        return;
    }
    auto flow = flow_;
    // The completion uses this only after RunRequest has found the dialog still alive.
    RunRequest([flow, email] { return flow->RequestPassword(email); },
               [this, email](const ShopCall& call) {
                   const FlowOutcome out = flow_->PasswordAnswered(email, call);
                   // Once an answer allows confirming, confirmAllowed_ stays set for later
                   // requests too.
                   if (out.confirmEnabled) {
                       confirmAllowed_ = true;
                       confirm_->setEnabled(true);
                   }
                   Show(out.message);
               });
}

void RegisterAccount::OnConfirm()
{
    if (Busy())
        return;
    QString password;
    const QString refusal = flow_->CheckPassword(password_->text(), password);
    if (!refusal.isEmpty()) {
        Show(refusal);
        return;
    }
    // The stored address is confirmed, whatever the field shows now; the field shows it again.
    const QString email = flow_->ConfirmEmail();
    email_->setText(email);
    auto flow = flow_;
    RunRequest([flow, email, password] { return flow->Confirm(email, password); },
               [this, email, password](const ShopCall& call) {
                   const FlowOutcome out = flow_->ConfirmAnswered(email, password, call);
                   Show(out.message);
                   // Only Accept and Reject close the dialog; any other end keeps it open after
                   // the message, for another try.
                   if (out.end == FlowOutcome::End::Accept)
                       accept();
                   else if (out.end == FlowOutcome::End::Reject)
                       reject();
               });
}

// DlgPayment

DlgPayment::DlgPayment(AccountDialogEnv env, QWidget* parent)
    : AccountDialogBase(std::move(env), parent)
{
    setWindowTitle(QStringLiteral("Пополнение счета"));
    // The top-up flow gets the settings, the shared session and env's webView2 and resolveHost
    // hooks.
    flow_ = std::make_shared<TopUpFlow>(env_.settings, session_, env_.webView2, env_.resolveHost);

    auto* layout = new QVBoxLayout(this);
    auto* grid = new QGridLayout;
    user_ = ReadOnlyEdit(this);
    balance_ = ReadOnlyEdit(this);
    amount_ = new QLineEdit(this);
    grid->addWidget(new TextLabel(QStringLiteral("Пользователь"), this), 0, 0);
    grid->addWidget(user_, 0, 1);
    grid->addWidget(new TextLabel(QStringLiteral("Остаток на счете, руб."), this), 1, 0);
    grid->addWidget(balance_, 1, 1);
    grid->addWidget(new TextLabel(QStringLiteral("Сумма пополнения счета, руб."), this), 2, 0);
    grid->addWidget(amount_, 2, 1);
    layout->addLayout(grid);

    auto* info = new TextLabel(QStringLiteral("Минимальная сумма пополнения 50 руб.\n\nДля перехода на страницу оплаты "
                                              "нажмите кнопку \"Продолжить\". \n\n"),
                               this);
    info->setFrameShape(QFrame::Box);
    info->setWordWrap(true);
    layout->addWidget(info);
    wait_ = MakeWaitLabel(this, 18);
    layout->addWidget(wait_);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    continue_ = new QPushButton(QStringLiteral("Продолжить"), this);
    cancel_ = new QPushButton(QStringLiteral("Отмена"), this);
    continue_->setDefault(true);
    cancel_->setAutoDefault(false);
    buttons->addWidget(continue_);
    buttons->addWidget(cancel_);
    layout->addLayout(buttons);
    connect(continue_, &QPushButton::clicked, this, &DlgPayment::OnContinue);
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);

    user_->setText(GetAccountEmail(env_.settings));
    QString balance = GetLastBalance(env_.settings);
    // When FormatRoubles throws on the stored balance, the field is left empty and the dialog is
    // still built.
    try {
        balance_->setText(FormatRoubles(balance));
    } catch (const std::exception&) {
        balance_->clear();
    }
    // The amount field starts with the amount of the last top-up.
    amount_->setText(LastTopUpAmount(env_.settings));
    resize(460, sizeHint().height());
    FitToScreen(this);
}

void DlgPayment::SetInputsEnabled(bool enabled)
{
    amount_->setEnabled(enabled);
    continue_->setEnabled(enabled);
}

void DlgPayment::OnContinue()
{
    if (Busy())
        return;
    QString amount;
    const QString refusal = flow_->CheckAmount(amount_->text(), amount);
    if (!refusal.isEmpty()) {
        Show(refusal);
        return;
    }
    auto flow = flow_;
    RunRequest([flow, amount] { return flow->RequestOrder(amount); },
               [this, amount](const ShopCall& call) {
                   // The message is shown whatever the end; only Accept goes on to the notice and
                   // closes the dialog.
                   const FlowOutcome out = flow_->OrderAnswered(call, *env_.opener);
                   Show(out.message);
                   if (out.end != FlowOutcome::End::Accept)
                       return;
                   // The notice goes out on its own; nobody waits for its answer.
                   if (std::shared_ptr<ServiceSession> notice = env_.noticeSession) {
                       auto flow = flow_;
                       // The result of runWorker is not checked: when it starts nothing, no notice
                       // goes out and the dialog still accepts.
                       env_.runWorker([flow, amount, notice] { flow->SendPurchaseNotice(amount, *notice); });
                   }
                   accept();
               });
}

// CAboutDlg

CAboutDlg::CAboutDlg(AccountDialogEnv env, QWidget* parent)
    : QDialog(parent)
    , env_(WithDefaults(std::move(env)))
{
    setWindowTitle(QStringLiteral("О программе"));
    auto* layout = new QVBoxLayout(this);
    auto* top = new QHBoxLayout;
    auto* icon = new TextLabel(this);
    // Falls back to the style's information icon when the application has no window icon.
    icon->setPixmap(qApp->windowIcon().isNull() ? style()->standardIcon(QStyle::SP_MessageBoxInformation).pixmap(48)
                                                : qApp->windowIcon().pixmap(48));
    top->addWidget(icon, 0, Qt::AlignTop);
    auto* names = new QVBoxLayout;
    product_ = new TextLabel(QStringLiteral("Квиллора"), this);
    QFont big(QStringLiteral("Tahoma"));
    big.setPixelSize(20);
    big.setBold(true);
    product_->setFont(big);
    names->addWidget(product_);
    names->addWidget(new TextLabel(QStringLiteral("Quillora"), this));
    names->addWidget(new TextLabel(QStringLiteral("v." QUILLORA_VERSION "-beta"), this));
    top->addLayout(names, 1);
    layout->addLayout(top);

    layout->addWidget(new TextLabel(QStringLiteral("Email пользователя"), this));
    auto* statusRow = new QHBoxLayout;
    status_ = ReadOnlyEdit(this);
    register_ = new QPushButton(QStringLiteral("Регистрация..."), this);
    register_->setAutoDefault(false);
    statusRow->addWidget(status_, 1);
    statusRow->addWidget(register_);
    layout->addLayout(statusRow);

    auto* frame = new QFrame(this);
    frame->setFrameShape(QFrame::Box);
    auto* frameRow = new QHBoxLayout(frame);
    frameRow->addWidget(new TextLabel(QStringLiteral("Домашняя страница программы "), frame));
    homePage_ = new FooButton(frame);
    // The button is set up to look like a hyperlink, with its text set to the home page address; a
    // click goes to OnHomePage.
    homePage_->SetType(9);
    homePage_->SetHyperlink(true);
    homePage_->SetMenuArrow(false);
    homePage_->SetDropDown(false);
    homePage_->SetFlatLook(false);
    homePage_->SetHotTrack(false);
    homePage_->setText(env_.homePage);
    homePage_->setAutoDefault(false);
    frameRow->addWidget(homePage_);
    frameRow->addStretch(1);
    layout->addWidget(frame);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    close_ = new QPushButton(QStringLiteral("Закрыть"), this);
    close_->setDefault(true);
    buttons->addWidget(close_);
    layout->addLayout(buttons);

    connect(homePage_, &QPushButton::clicked, this, &CAboutDlg::OnHomePage);
    connect(register_, &QPushButton::clicked, this, &CAboutDlg::OnRegister);
    connect(close_, &QPushButton::clicked, this, &QDialog::reject);
    ShowAccountStatus();
    FitToScreen(this);
}

void CAboutDlg::ShowAccountStatus()
{
    // Reads the registration state from the settings on every call, so a call after registration
    // shows the new address and hides the button.
    registered_ = IsAccountRegistered(env_.settings);
    if (registered_) {
        status_->setText(u' ' + GetAccountEmail(env_.settings));
        register_->hide();
    } else {
        status_->setText(QStringLiteral(" не зарегистрирован"));
        register_->setText(QStringLiteral("Регистрация..."));
        register_->show();
    }
}

void CAboutDlg::OnHomePage()
{
    // Without an opener, a click on the home page does nothing.
    if (env_.opener)
        env_.opener->OpenUrl(env_.homePage);
}

void CAboutDlg::OnRegister()
{
    // The status is read again only when the hook reports success; the default hook does so when
    // the registration dialog is accepted.
    if (env_.registerAccount(this))
        ShowAccountStatus();
}
