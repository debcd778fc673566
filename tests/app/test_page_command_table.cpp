// The page-command table read both ways: every call text that the page writers produce for a row, run by a
// script engine against stand-ins of the two page interfaces, parses back into the row's command with its
// arguments, and the bridge's reading of the same text (never run) gives the same call; and a command is offered
// only by the pages that write it.

#include "platform/page_command.h"
#include "render/page_commands.h"

#include <gtest/gtest.h>

#include <QJSEngine>
#include <QJSValue>

#include <set>

namespace {

// What the engine does with an onclick attribute: entities first, then the script.
QString AttributeScript(QString value)
{
    value.replace(QStringLiteral("&quot;"), QStringLiteral("\""));
    value.replace(QStringLiteral("&#39;"), QStringLiteral("'"));
    value.replace(QStringLiteral("&lt;"), QStringLiteral("<"));
    value.replace(QStringLiteral("&gt;"), QStringLiteral(">"));
    value.replace(QStringLiteral("&#10003;"), QString(QChar(0x2713)));
    value.replace(QStringLiteral("&amp;"), QStringLiteral("&"));
    return value;
}

struct Sent {
    QString webJson; // a posted message as the host receives it
    QString externalName; // or a window.external call
    QVariant externalArg;
};

// Runs a call text as a page would (with `this` an empty cell and a click event) and records what it sends.
Sent RunCall(const QString& attribute)
{
    QJSEngine engine;
    engine.evaluate(QStringLiteral(
        "var sent = {}; var window = { chrome: { webview: { postMessage: function (m) { sent.web = JSON.stringify(m); "
        "} } },"
        " external: new Proxy({}, { get: function (t, name) { return function () {"
        "   sent.name = name; sent.arg = arguments.length ? arguments[arguments.length - 1] : null; }; } }) };"
        "var event = { stopPropagation: function () {}, cancelBubble: false };"
        "var cell = { innerText: '', innerHTML: '' };"));
    const QJSValue result = engine.evaluate(QStringLiteral("(function () { ") + AttributeScript(attribute)
                                            + QStringLiteral("\n}).call(cell)"));
    EXPECT_FALSE(result.isError()) << result.toString().toStdString() << " in " << attribute.toStdString();
    Sent out;
    const QJSValue sent = engine.globalObject().property(QStringLiteral("sent"));
    if (sent.hasProperty(QStringLiteral("web")))
        out.webJson = sent.property(QStringLiteral("web")).toString();
    if (sent.hasProperty(QStringLiteral("name"))) {
        out.externalName = sent.property(QStringLiteral("name")).toString();
        out.externalArg = sent.property(QStringLiteral("arg")).toVariant();
    }
    return out;
}

const QString kText = QStringLiteral("it's \"x\" \\ </script> \n") + QChar(0x2028) + QStringLiteral(" Ёж");

// Every call text the page writers produce, for the rows that pages write.
struct Written {
    PageCommandKind kind;
    QString attribute;
    bool web;
    int id;
    bool state;
    QString text;
};

std::vector<Written> WrittenCalls()
{
    using K = PageCommandKind;
    std::vector<Written> out;
    for (const PageCommandRow& row : PageCommandTable()) {
        if (row.webName && row.webArg == PageArg::Id)
            out.push_back({row.kind,
                           JsCommand(QLatin1String(row.webName), std::min(row.idMax, 7), true),
                           true,
                           std::min(row.idMax, 7),
                           false,
                           {}});
        if (row.webName && row.webArg == PageArg::Text)
            out.push_back({row.kind, WebMessageCall(row.kind, kText), true, 0, false, kText});
        if (row.webName && row.webArg == PageArg::None)
            out.push_back({row.kind, WebMessageCall(row.kind, 0), true, 0, false, {}});
        if (row.externalName && row.externalArg == PageArg::Id)
            out.push_back({row.kind,
                           JsCommand(QLatin1String(row.externalName), std::min(row.idMax, 9), false),
                           false,
                           std::min(row.idMax, 9),
                           false,
                           {}});
    }
    out.push_back({K::ChangeCheckOnModel, ChangeCheckOnModelScript(5, true), true, 5, true, {}});
    out.push_back({K::ChangeCheckOnModel, ChangeCheckOnModelScript(5, false), false, 5, false, {}});
    out.push_back({K::OpenQueryDoc, OpenQueryDocArrowScript(6, true), true, 6, false, {}});
    out.push_back({K::OpenQueryDoc, OpenQueryDocArrowScript(6, false), false, 6, false, {}});
    out.push_back({K::BalanceDialog, BalanceDialogCall(3, true), true, 3, false, {}});
    out.push_back({K::MakePayment, BalanceDialogCall(1, false), false, 0, false, {}});
    out.push_back({K::BalanceUpdate, BalanceDialogCall(2, false), false, 0, false, {}});
    out.push_back({K::BalanceSetup, BalanceDialogCall(3, false), false, 0, false, {}});
    out.push_back({K::OpenQueryByIdAswer, OpenQueryByIdAswerCall(kText, false), false, 0, false, kText});
    out.push_back({K::OpenExternalBrowser, OpenExternalBrowserCall(kText), true, 0, false, kText});
    out.push_back({K::OpenAttachedPdf, OpenAttachedPdfCall(QStringLiteral("C:\\a\\b.pdf")), true, 0, false,
                   QStringLiteral("C:\\a\\b.pdf")});
    out.push_back({K::OpenBalance, OpenBalanceCall(), true, 0, false, {}});
    return out;
}

} // namespace

TEST(PageCommandTable, EveryWrittenCallParsesBack)
{
    std::set<PageCommandKind> written;
    for (const Written& w : WrittenCalls()) {
        SCOPED_TRACE(w.attribute.toStdString());
        EXPECT_FALSE(w.attribute.contains(u'"')); // it stands in a double-quoted attribute
        const Sent sent = RunCall(w.attribute);
        const std::optional<PageCall> call
            = w.web ? ParseWebMessage(sent.webJson) : ParseExternalCall(sent.externalName, sent.externalArg);
        ASSERT_TRUE(call.has_value()) << sent.webJson.toStdString() << sent.externalName.toStdString();
        EXPECT_EQ(call->kind, w.kind);
        EXPECT_EQ(call->id, w.id);
        EXPECT_EQ(call->state, w.state);
        EXPECT_EQ(call->text, w.text);
        // What the bridge makes of the same attribute on a click (the tick cell empty before it).
        EXPECT_EQ(ParseClickedCommand(AttributeScript(w.attribute), ClickFacts{true, {}}), call);
        written.insert(w.kind);
    }
    // Every command the pages can send is written by some writer above (the rest come from the page's own
    // controls or the request editor's panel).
    for (const PageCommandRow& row : PageCommandTable()) {
        const bool panel = row.pages == PageBit(kPageRequestPanel);
        if (!panel && row.kind != PageCommandKind::SaveImage && row.kind != PageCommandKind::SelectModelColumns)
            EXPECT_TRUE(written.count(row.kind)) << (row.webName ? row.webName : row.externalName);
        EXPECT_NE(row.pages, 0u);
        EXPECT_EQ(&PageCommandRowOf(row.kind), &row);
    }
}

TEST(PageCommandTable, OfferedOnlyByThePagesThatWriteIt)
{
    // Whether a page of a kind offers a command read from a message or a call.
    auto offers = [](const std::optional<PageCall>& call, int page) { return call && PageOffers(page, call->kind); };
    const auto tick = ParseWebMessage(QStringLiteral(R"({"command":"ChangeCheckOnModel","id":7,"state":true})"));
    EXPECT_TRUE(offers(tick, kPageModels));
    for (int kind : std::initializer_list<int>{kPageExamples, kPageQuery, kPageJournal, kPageCatalogue, kPageBalance,
                                               kPageHelp, kPageRequestPanel, -1, 40})
        EXPECT_FALSE(offers(tick, kind)) << kind;

    struct Case {
        const char* json;
        int offeredBy;
        int notBy;
    } cases[] = {
        {R"({"command":"OpenExternalBrowser","url":"https://x.org"})", kPageQuery, kPageHelp},
        {R"({"command":"OpenQueryDoc","id":3})", kPageJournal, kPageQuery},
        {R"({"command":"BalanceDialog","id":1})", kPageBalance, kPageQuery},
        {R"({"command":"OpenAttachedPdf","data":"/a.pdf"})", kPageQuery, kPageModels},
        {R"({"command":"OnFacadeCard","id":3})", kPageExamples, kPageHelp},
        {R"({"command":"OpenBalance","id":0})", kPageQuery, kPageHelp},
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(offers(ParseWebMessage(QString::fromUtf8(c.json)), c.offeredBy)) << c.json;
        EXPECT_FALSE(offers(ParseWebMessage(QString::fromUtf8(c.json)), c.notBy)) << c.json;
    }
    EXPECT_TRUE(offers(ParseExternalCall(QStringLiteral("MakePayment"), QVariant()), kPageBalance));
    EXPECT_FALSE(offers(ParseExternalCall(QStringLiteral("MakePayment"), QVariant()), kPageQuery));
    EXPECT_TRUE(offers(ParseExternalCall(QStringLiteral("DeleteFile"), QStringLiteral("/a")), kPageRequestPanel));
    EXPECT_FALSE(offers(ParseExternalCall(QStringLiteral("DeleteFile"), QStringLiteral("/a")), kPageQuery));
}

TEST(PageCommandTable, ClickedTextsGiveOnlyCommands)
{
    struct Case {
        const char* onclick;
        const char* web; // the message expected, or
        const char* external; // the external call expected; both null: nothing
        QVariant argument;
        ClickFacts facts;
    } cases[] = {
        {"copyCode(this)", nullptr, nullptr, {}, {}},
        {"toggleSpoiler()", nullptr, nullptr, {}, {}},
        {"alert(1)", nullptr, nullptr, {}, {}},
        {"window.location='javascript:alert(1)'", nullptr, nullptr, {}, {}},
        {"onCardClick(12)", R"({"command":"OnFacadeCard","id":12})", nullptr, {}, {}},
        {"onCardClickSettings(event, 4)", R"({"command":"OnFacadeSettings","id":4})", nullptr, {}, {}},
        {"onCardClick(x)", nullptr, nullptr, {}, {}},
        {"onCardClick(1); alert(1)", nullptr, nullptr, {}, {}},
        {"downloadImg(this)",
         R"({"command":"SaveImage","src":"data:image/png;base64,AA"})",
         nullptr,
         {},
         {std::nullopt, QStringLiteral("data:image/png;base64,AA")}},
        {"downloadImg(this)", nullptr, nullptr, {}, {}},
        // The tick cell's state comes from the cell, never from the text.
        {"window.chrome.webview.postMessage({command: 'ChangeCheckOnModel', id: 5, state: isChecked})",
         nullptr,
         nullptr,
         {},
         {}},
        {"window.chrome.webview.postMessage({command: 'ChangeCheckOnModel', id: 5, state: isChecked})",
         R"({"command":"ChangeCheckOnModel","id":5,"state":false})",
         nullptr,
         {},
         {false, {}}},
        {"window.chrome.webview.postMessage({command: 'OpenQueryDoc', id: foo})", nullptr, nullptr, {}, {}},
        {"window.chrome.webview.postMessage({command: 'OpenQueryDoc', id: 3", nullptr, nullptr, {}, {}},
        {"window.chrome.webview.postMessage({command: 'Nope', id: 3})", nullptr, nullptr, {}, {}},
        {"window.chrome.webview.postMessage({\"command\": \"OpenQueryDoc\", 'id': 3})",
         R"({"command":"OpenQueryDoc","id":3})",
         nullptr,
         {},
         {}},
        {"var res = window.external.AddFile('some parameter'); return false;",
         nullptr,
         "AddFile",
         QStringLiteral("some parameter"),
         {}},
        {"window.external.DeleteFile('/a/b\\'c.txt')", nullptr, "DeleteFile", QStringLiteral("/a/b'c.txt"), {}},
        {"window.external.OpenQueryDoc(3)", nullptr, "OpenQueryDoc", QVariant(qlonglong(3)), {}},
        {"window.external.Unknown(3)", nullptr, nullptr, {}, {}},
        {"window.external.OpenQueryDoc('3')", nullptr, nullptr, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.onclick);
        const auto got = ParseClickedCommand(QString::fromUtf8(c.onclick), c.facts);
        if (!c.web && !c.external) {
            EXPECT_FALSE(got.has_value());
            continue;
        }
        // The same call as the message or the call written out would give.
        const auto expected = c.web ? ParseWebMessage(QString::fromUtf8(c.web))
                                    : ParseExternalCall(QString::fromUtf8(c.external), c.argument);
        ASSERT_TRUE(expected.has_value());
        EXPECT_EQ(got, expected);
    }
}
