/*
 * Tests that the dialogs behind the app's commands change settings and rebuild a page only when
 * accepted. Each test swaps in a page source that counts its builds or runs, opens a document and
 * waits for its first page. It then queues a dialog answer with WhenShown (the flag picks accept
 * or cancel, and the lambda fills the fields) before calling the command. Finally it checks the
 * stored settings, the count and the page shown.
 */
#include "app_fixture.h"

#include "app/frame_commands.h"
#include "core/settings_positions.h"
#include "dialogs/dlg_balance_setup.h"
#include "dialogs/dlg_page_setup.h"

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QTimer>

#include <atomic>

#include "compose/dlg_query.h"
#include "dialogs/dlg_choice_model.h"

using DialogHandlersTest = AppFixture;

TEST_F(DialogHandlersTest, PageSetupStoresTheKindsPageAndRebuildsItOnOkOnly)
{
    CVantorelApp& a = Start(false);
    // The counter goes into the page text, so "journal 1" and "journal 2" show which build is on
    // screen.
    std::atomic<int> builds{0};
    Sources().journalBody
        = [&](AppContext&, bool, const HeldPartSink&) { return QStringLiteral("<p>journal %1</p>").arg(++builds); };
    CVantorelDoc* doc = a.OpenDocument(kDocJournal, -1, nullptr);
    ASSERT_NE(doc, nullptr);
    DocumentView* view = a.ViewOf(doc);
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(WaitFor([&] { return view->ShownPage().contains(QStringLiteral("journal 1")); }));
    SettingsTree& settings = *a.Context().settings;

    // Cancelled with a new width typed in: no rebuild follows (builds stays 1) and the width
    // setting does not become 250.
    WhenShown<DlgPageSetup>(false, [](DlgPageSetup& d) { d.width->setText(QStringLiteral("250")); });
    a.Commands().PageSetup(view);
    EXPECT_EQ(builds, 1);
    EXPECT_NE(settings.Int("s3.g0.long1"), 250);

    // Accepted: both sizes reach the settings keys read below, and a second build replaces the
    // page.
    WhenShown<DlgPageSetup>(true, [](DlgPageSetup& d) {
        d.width->setText(QStringLiteral("250"));
        d.height->setText(QStringLiteral("353"));
    });
    a.Commands().PageSetup(view);
    EXPECT_EQ(settings.Int("s3.g0.long1"), 250);
    EXPECT_EQ(settings.Int("s3.g0.long2"), 353);
    ASSERT_TRUE(WaitFor([&] { return view->ShownPage().contains(QStringLiteral("journal 2")); }));
    EXPECT_EQ(builds, 2);
    a.Workers().JoinAll();
}

TEST_F(DialogHandlersTest, BalanceSettingsRebuildTheBalancePageWithoutSynchronising)
{
    CVantorelApp& a = Start(false);
    std::atomic<int> stored{0};
    // Only unsynchronised builds bump the counter, so a rise of exactly one proves the rebuild
    // asked for no synchronisation.
    Sources().balanceBody = [&](AppContext&, bool sync) {
        return sync ? QStringLiteral("<p>synced</p>") : QStringLiteral("<p>stored %1</p>").arg(++stored);
    };
    CVantorelDoc* doc = a.OpenDocument(kDocBalance, -1, nullptr);
    ASSERT_NE(doc, nullptr);
    DocumentView* view = a.ViewOf(doc);
    // Lets the opening's balance update finish and joins the workers first, so `before` holds
    // every build made so far and the dialog's rebuild is the only one added.
    ASSERT_TRUE(WaitFor([&] { return !a.Context().balanceUpdateRunning.load(); }));
    a.Workers().JoinAll();
    const int before = stored.load();

    WhenShown<DlgBalanceSetup>(true, [](DlgBalanceSetup& d) { d.period->setCurrentIndex(6); });
    a.Commands().BalanceSetup(view);
    EXPECT_EQ(a.Context().settings->Int(pos::kBalancePeriod), 6);
    EXPECT_EQ(stored.load(), before + 1);
    // Read without waiting: the new page is already shown when BalanceSetup returns.
    EXPECT_TRUE(view->ShownPage().contains(QStringLiteral("stored %1").arg(before + 1)));
}

TEST_F(DialogHandlersTest, AQueryWithoutAStoredRowIsOnlyWrappedAnew)
{
    CVantorelApp& a = Start(false);
    std::atomic<int> runs{0};
    Sources().runQuery = [&](AppContext&, QueryRun&) {
        ++runs;
        return QStringLiteral("<p>answer</p>");
    };
    QueryRequest request;
    request.text = QStringLiteral("вопрос");
    // Id 0 with a request is a query that has no stored row; the check below confirms it stays 0.
    CVantorelDoc* doc = a.OpenDocument(kDocQuery, 0, &request);
    ASSERT_NE(doc, nullptr);
    DocumentView* view = a.ViewOf(doc);
    ASSERT_TRUE(WaitFor([&] { return view->ShownPage().contains(QStringLiteral("answer")); }));
    a.Workers().JoinAll();
    ASSERT_EQ(doc->Id(), 0);
    // Rebuilding must rewrap the answer already held; a second run of the query would make runs 2.
    view->RebuildPage(); // no second request goes out
    EXPECT_EQ(runs.load(), 1);
    EXPECT_TRUE(view->ShownPage().contains(QStringLiteral("answer")));
}

TEST_F(DialogHandlersTest, RequestEditorModelChoiceReturnsTheListOnOkOnly)
{
    CVantorelApp& a = Start(false);
    auto choose
        = [&a](QWidget* owner, const QStringList& current) { return a.Commands().ChooseModels(owner, current); };
    const QStringList current{QStringLiteral("maker/alpha"), QStringLiteral("maker/beta")};

    // Cancelling gives an empty result, and accepting with nothing changed gives back the current
    // list as it was.
    WhenShown<DlgChoiceModel2>(false, [](DlgChoiceModel2&) {});
    EXPECT_FALSE(choose(nullptr, current));

    WhenShown<DlgChoiceModel2>(true, [](DlgChoiceModel2&) {});
    const auto chosen = choose(nullptr, current);
    ASSERT_TRUE(chosen);
    EXPECT_EQ(*chosen, current);
}
