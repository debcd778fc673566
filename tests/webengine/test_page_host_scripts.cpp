// The program's side of its pages (quillora/view-host.js, quillora/panel-host.js) on real pages: what each of their
// functions answers and does, and that the page's own scripts can neither reach nor replace them.
#include "platform/web_host.h"

#include "web_test_support.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QWebEngineScript>

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <vector>

namespace {

class PageHostScripts : public BridgedPageTest {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(assets.isValid());
        OpenPage(assets.path(), QSize(800, 600));
        ASSERT_TRUE(AddProgramScript(page, QStringLiteral("view-host.js")));
        ASSERT_TRUE(AddProgramScript(page, QStringLiteral("panel-host.js")));
        EXPECT_FALSE(AddProgramScript(page, QStringLiteral("no-such.js")));
    }

    // Shows body in a page and waits until it has loaded.
    void Show(const QString& body, const QString& head = QString())
    {
        ++loads_;
        page->ShowHtml(QStringLiteral("<html><head>") + head + QStringLiteral("</head><body>") + body
                           + QStringLiteral("<i id='loaded-%1'></i></body></html>").arg(loads_),
                       QString());
        ASSERT_TRUE(WaitFor([&] {
            return EvalIn(page, QStringLiteral("document.readyState === 'complete' && "
                                               "!!document.getElementById('loaded-%1')")
                                    .arg(loads_))
                .toBool();
        }));
    }

    QVariant InProgram(const QString& script) { return EvalIn(page, script, QWebEngineScript::ApplicationWorld); }
    QVariant InPage(const QString& script) { return EvalIn(page, script); }

    // Hands a whole new page over and puts its body in place, as the view does; the answer of replaceBody, or
    // when it answers that it waits for held parts, the outcome the bridge tells once they are in.
    QVariant Replace(const QString& newPage, int build, const QString& rows = QStringLiteral("'.rows td.qn'"))
    {
        QString literal = QString::fromUtf8(QJsonDocument(QJsonArray{newPage}).toJson(QJsonDocument::Compact));
        InProgram(QStringLiteral("quilloraView.takePage(true, ") + literal.mid(1, literal.size() - 2)
                  + QStringLiteral(")"));
        auto told = std::make_shared<std::pair<bool, QVariant>>(false, QVariant());
        const QMetaObject::Connection connection
            = QObject::connect(page->Bridge(), &PageBridge::bodyPutInPlace, [told, build](std::uint64_t b, QVariant k) {
                  if (b == std::uint64_t(build))
                      *told = {true, k.isValid() ? k : QVariant(false)};
              });
        QVariant answer = InProgram(QStringLiteral("quilloraView.replaceBody(%1, %2, 9)").arg(build).arg(rows));
        if (answer == QVariant(QStringLiteral("later"))) {
            EXPECT_TRUE(WaitFor([&] { return told->first; }));
            answer = told->second;
        }
        QObject::disconnect(connection);
        return answer;
    }

    // Held parts of build handed to the page as the view hands them: data put in the program's store, taken by
    // the page by its token.
    void Hold(int build, const QByteArray& data)
    {
        InProgram(QStringLiteral("quilloraView.hold(%1, '%2')").arg(build).arg(PutHeldData(owner_, build, data)));
    }

    int loads_ = 0;
    std::shared_ptr<int> owner_ = std::make_shared<int>(0);
};

// A held box as the journal writes it: its part number, key and JSON block (empty in a page still to be filled).
QString HeldBox(int part, const QString& key, const QString& json)
{
    return QStringLiteral("<div class='held-rows' data-part='%1' data-key='%2' data-rows='1'>"
                          "<script type='application/json'>%3</script></div>")
        .arg(part)
        .arg(key, json);
}

QString Rows(int from, int to)
{
    QString rows = QStringLiteral("<table class='rows'>");
    for (int n = from; n >= to; --n)
        rows += QStringLiteral("<tr style='height:40px'><td class='qn'>%1</td><td>Запрос номер %1</td></tr>").arg(n);
    return rows + QStringLiteral("</table>");
}

} // namespace

// The page's own scripts see no quilloraView or quilloraPanel, and one they make up is not what the program calls.
TEST_F(PageHostScripts, ThePageCanNeitherReachNorReplaceTheProgramsFunctions)
{
    ASSERT_NO_FATAL_FAILURE(Show(HeldBox(0, QStringLiteral("a1"), QStringLiteral("[[1,\"x\"]]"))));
    EXPECT_EQ(InPage(QStringLiteral("typeof window.quilloraView + ' ' + typeof window.quilloraPanel")).toString(),
              QStringLiteral("undefined undefined"));
    InPage(QStringLiteral("window.quilloraView = {loaded: function () { return ['fake']; }};"
                          "window.quilloraPanel = {update: function () { return true; }};"));
    EXPECT_EQ(InProgram(QStringLiteral("quilloraView.loaded(3)")).toStringList(), QStringList{QStringLiteral("a1")});
    EXPECT_EQ(InProgram(QStringLiteral("quilloraPanel.update('<p>x</p>', 'no mark')")), QVariant(false));
    // Nor can anything in the program's world put other functions in their place.
    InProgram(QStringLiteral("try { quilloraView.loaded = null; window.quilloraView = null; } catch (e) {}"));
    EXPECT_EQ(InProgram(QStringLiteral("typeof quilloraView.loaded")).toString(), QStringLiteral("function"));
}

// loaded() numbers the page and tells the keys of the held parts whose data the page holds.
TEST_F(PageHostScripts, LoadedTellsTheKeysOfThePartsThePageHolds)
{
    ASSERT_NO_FATAL_FAILURE(Show(HeldBox(0, QStringLiteral("k0"), QStringLiteral("[[3,\"a\"]]"))
                                 + HeldBox(1, QStringLiteral("k1"), QString()) // its data is gone
                                 + QStringLiteral("<div class='held-rows' data-part='2'>"
                                                  "<script type='application/json'>[[1,\"b\"]]</script></div>")
                                 + HeldBox(3, QStringLiteral("k3"), QStringLiteral("[[2,\"c\"]]"))
                                 + QStringLiteral("<p data-key='k9'>not a held part</p>")));
    EXPECT_EQ(InProgram(QStringLiteral("quilloraView.loaded(5)")).toStringList(),
              QStringList({QStringLiteral("k0"), QStringLiteral("k3")}));
    EXPECT_EQ(InPage(QStringLiteral("document.documentElement.dataset.shown")).toString(), QStringLiteral("5"));
}

// A new body goes in place only with every held part it needs: sent for its build, or kept from the page by key.
TEST_F(PageHostScripts, ABodyGoesInPlaceOnlyWithEveryHeldPartItNeeds)
{
    struct Case {
        const char* name;
        QByteArray hold; // the held data before the body, for build 7
        int build; // the build the body is put in place as
        bool heldRowsTaken; // the page's rows script has taken its held parts
        bool done;
    };
    const QByteArray both = QByteArrayLiteral("0:11:[[2,\"new\"]]1=old;");
    const Case cases[] = {
        {"one sent, one kept", both, 7, true, true},
        {"held parts of another build", both, 8, true, false},
        {"a part that never came", QByteArrayLiteral("1=old;"), 7, true, false},
        {"a kept part the page does not hold", QByteArrayLiteral("0:11:[[2,\"new\"]]1=gone;"), 7, true, false},
        {"a page whose rows script never took its parts", both, 7, false, false},
        {"a piece cut short", QByteArrayLiteral("0:12:[[2,\"new\"]]1=old;"), 7, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(Show(QStringLiteral("<p id='before'>old body</p>")
                                     + HeldBox(0, QStringLiteral("old"), QStringLiteral("[[1,\"kept\"]]"))));
        if (c.heldRowsTaken)
            InPage(QStringLiteral("document.documentElement.dataset.heldRows = '1'"));
        InProgram(QStringLiteral("document.querySelector('.held-rows script').firstChild.mark = 'same node'"));
        Hold(7, c.hold);
        const QVariant answer = Replace(
            QStringLiteral("<html><head></head><body><p id='after'>new body</p>%1%2"
                           "<script src='https://appassets/x.js'></script></body></html>")
                .arg(HeldBox(0, QStringLiteral("fresh"), QString()), HeldBox(1, QStringLiteral("old"), QString())),
            c.build);
        if (!c.done) {
            EXPECT_EQ(answer, QVariant(false));
            EXPECT_EQ(InPage(QStringLiteral("!!document.getElementById('before') && "
                                            "!document.getElementById('after')"))
                          .toBool(),
                      true);
            continue;
        }
        EXPECT_EQ(answer.toStringList(), QStringList({QStringLiteral("fresh"), QStringLiteral("old")}));
        EXPECT_EQ(InPage(QStringLiteral("[].map.call(document.querySelectorAll('.held-rows script'), function (s) {"
                                        " return s.textContent; }).join('|') + ' ' + document.body.innerText.trim()"))
                      .toString(),
                  QStringLiteral("[[2,\"new\"]]|[[1,\"kept\"]] new body"));
        // The kept part's text is the same node, moved; the new body's scripts did not come along.
        EXPECT_EQ(
            InProgram(QStringLiteral("document.querySelectorAll('.held-rows script')[1].firstChild.mark")).toString(),
            QStringLiteral("same node"));
        EXPECT_EQ(
            InPage(QStringLiteral("document.scripts.length + ' ' + document.documentElement.dataset.shown")).toString(),
            QStringLiteral("2 9"));
    }
}

// The reader's place is the row at the window's top: after new rows above it, the same row comes back to the same
// distance below the top; without that row, the page goes back to the same scroll position.
TEST_F(PageHostScripts, TheReadersPlaceComesBackToTheSameRow)
{
    ASSERT_NO_FATAL_FAILURE(Show(Rows(200, 1)));
    // The row at the window's top and how far its top is above the window's: [number, top].
    const QString rowAtTop = QStringLiteral("(function () { var e = document.elementFromPoint(20, 1);"
                                            " var tr = e && e.closest('tr');"
                                            " return tr ? [tr.cells[0].textContent, tr.getBoundingClientRect().top]"
                                            " : null; })()");
    InPage(QStringLiteral("window.scrollTo(0, 2415)")); // a row part above the window
    const QVariantList top = InPage(rowAtTop).toList();
    ASSERT_EQ(top.size(), 2);
    ASSERT_LT(top[1].toDouble(), -1);
    const QVariantList place = InProgram(QStringLiteral("quilloraView.readPlace('.rows td.qn')")).toList();
    ASSERT_EQ(place.size(), 4);
    EXPECT_EQ(place[1].toInt(), 2415);
    EXPECT_EQ(place[2].toString(), top[0].toString());
    EXPECT_NEAR(place[3].toDouble(), top[1].toDouble(), 0.5);
    EXPECT_EQ(InProgram(QStringLiteral("quilloraView.readPlace('')")).toList().value(2).toString(), QString());

    // Rows come above it, the engine not keeping the place by itself (the journal's rows script turns that off).
    InPage(QStringLiteral("document.documentElement.style.overflowAnchor = 'none';"
                          "var t = document.querySelector('.rows'); for (var i = 0; i < 30; ++i)"
                          " t.insertRow(0).insertCell(0).textContent = 'new ' + i;"));
    ASSERT_NE(InPage(rowAtTop).toList().value(0).toString(), top[0].toString());
    InProgram(QStringLiteral("quilloraView.comeBack('.rows td.qn', %1, %2, %3, %4)")
                  .arg(place[2].toString())
                  .arg(place[0].toInt())
                  .arg(place[1].toInt())
                  .arg(place[3].toDouble()));
    const QVariantList back = InPage(rowAtTop).toList();
    ASSERT_EQ(back.size(), 2);
    EXPECT_EQ(back[0].toString(), top[0].toString());
    EXPECT_NEAR(back[1].toDouble(), top[1].toDouble(), 1);

    InProgram(QStringLiteral("quilloraView.comeBack('.rows td.qn', 999, 0, 333, 0)"));
    EXPECT_EQ(InPage(QStringLiteral("window.scrollY")).toInt(), 333);
}

// The place is the row the reader sees at the top wherever the rows that take no room (a hidden group) stand:
// before it, after it, around it, every other one.
TEST_F(PageHostScripts, TheReadersPlaceStepsOverRowsThatTakeNoRoom)
{
    ASSERT_NO_FATAL_FAILURE(Show(Rows(400, 1)));
    const QString rowAtTop = QStringLiteral("(function () { var e = document.elementFromPoint(20, 1);"
                                            " var tr = e && e.closest('tr'); return tr ? tr.cells[0].textContent"
                                            " : ''; })()");
    const struct {
        const char* hidden; // rows (by their index in the table) that take no room
        int scrolledTo;
    } cases[] = {
        {"false", 0},
        {"false", 7230},
        {"i < 300", 2015},
        {"i > 100", 3000},
        {"i > 150 && i < 390", 5890},
        {"i % 2 === 1", 4005},
        {"i % 7 !== 3", 1210},
        {"i > 0", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(QStringLiteral("%1 at %2").arg(QString::fromLatin1(c.hidden)).arg(c.scrolledTo).toStdString());
        InPage(QStringLiteral("document.body.style.margin = '0';"
                              "document.querySelector('.rows').style.borderCollapse = 'collapse';"
                              "document.querySelectorAll('.rows tr').forEach(function (tr, i) {"
                              " tr.style.display = (%1) ? 'none' : ''; }); window.scrollTo(0, %2)")
                   .arg(QString::fromLatin1(c.hidden))
                   .arg(c.scrolledTo));
        const QString seen = InPage(rowAtTop).toString();
        ASSERT_FALSE(seen.isEmpty());
        EXPECT_EQ(InProgram(QStringLiteral("quilloraView.readPlace('.rows td.qn')")).toList().value(2).toString(),
                  seen);
    }
    // Scrolled past every row: no row is the place.
    InPage(QStringLiteral("document.querySelectorAll('.rows tr').forEach(function (tr) { tr.style.display = ''; });"
                          "document.body.style.paddingBottom = '3000px'; window.scrollTo(0, 17000)"));
    ASSERT_EQ(InPage(rowAtTop).toString(), QString());
    EXPECT_EQ(InProgram(QStringLiteral("quilloraView.readPlace('.rows td.qn')")).toList().value(2).toString(),
              QString());
}

// A page put behind may be scrolled to its top by the engine (laid out at a size of nothing) before it is drawn
// again: seen again, it shows the row the reader was at, whether or not its size changed meanwhile.
TEST_F(PageHostScripts, APageHiddenAndScrolledMeanwhileComesBackToTheReadersRow)
{
    ASSERT_NO_FATAL_FAILURE(Show(Rows(400, 1)));
    InProgram(QStringLiteral("quilloraView.loaded(1, '.rows td.qn')"));
    const QString rowAtTop = QStringLiteral("(function () { var e = document.elementFromPoint(20, 1);"
                                            " var tr = e && e.closest('tr'); return tr ? tr.cells[0].textContent"
                                            " : ''; })()");
    // Two frames drawn since it was asked: the place noted on the frame after a scroll has been read.
    const QString framesDrawn = QStringLiteral("window.__framesDrawn === true");
    const auto drawTwoFrames = [&] {
        InPage(QStringLiteral("window.__framesDrawn = false; requestAnimationFrame(function () {"
                              " requestAnimationFrame(function () { window.__framesDrawn = true; }); });"));
        return WaitFor([&] { return InPage(framesDrawn).toBool(); });
    };
    for (const bool resized : {false, true}) {
        SCOPED_TRACE(resized ? "its size changed and came back while hidden" : "its size kept");
        InPage(QStringLiteral("window.scrollTo(0, 6015)"));
        ASSERT_TRUE(drawTwoFrames());
        const QString before = InPage(rowAtTop).toString();
        ASSERT_FALSE(before.isEmpty());

        view.hide();
        ASSERT_TRUE(WaitFor([&] { return InPage(QStringLiteral("document.hidden")).toBool(); }));
        InPage(QStringLiteral("window.scrollTo(0, 0)"));
        if (resized) {
            view.resize(112, 0);
            view.resize(800, 600);
        }
        view.show();
        ASSERT_TRUE(WaitFor([&] { return !InPage(QStringLiteral("document.hidden")).toBool(); }));
        ASSERT_TRUE(drawTwoFrames());
        ASSERT_TRUE(drawTwoFrames());
        EXPECT_EQ(InPage(rowAtTop).toString().toStdString(), before.toStdString());
    }
}

// A selection within numbered rows is on the same rows, and the same text, once a body with more rows is in place.
TEST_F(PageHostScripts, ASelectionStaysOnItsRowsWhenTheBodyIsReplaced)
{
    ASSERT_NO_FATAL_FAILURE(Show(Rows(20, 1)));
    InPage(QStringLiteral("var cells = document.querySelectorAll('.rows td:nth-child(2)');"
                          "window.getSelection().setBaseAndExtent(cells[2].firstChild, 7, cells[4].firstChild, 9)"));
    const QString selected = InPage(QStringLiteral("window.getSelection().toString()")).toString();
    ASSERT_TRUE(selected.startsWith(QStringLiteral("номер 18")));
    const QVariant answer = Replace(QStringLiteral("<html><body>") + Rows(25, 1) + QStringLiteral("</body></html>"), 1);
    ASSERT_EQ(answer.typeId(), QMetaType::QVariantList);
    EXPECT_EQ(InPage(QStringLiteral("window.getSelection().toString()")).toString(), selected);
    // Without the rows' cells named, a selection is not carried over.
    InPage(QStringLiteral("var cells = document.querySelectorAll('.rows td:nth-child(2)');"
                          "window.getSelection().setBaseAndExtent(cells[2].firstChild, 7, cells[4].firstChild, 9)"));
    ASSERT_EQ(Replace(QStringLiteral("<html><body>") + Rows(26, 1) + QStringLiteral("</body></html>"), 2,
                      QStringLiteral("''"))
                  .typeId(),
              QMetaType::QVariantList);
    EXPECT_EQ(InPage(QStringLiteral("window.getSelection().toString()")).toString(), QString());
}

// A body put in place keeps the elements of the shown one that stay as they were (a row the refresh did not
// change is laid out once), and whatever changed is the new page's: rows added, gone or altered, texts, attributes,
// a template's content, an element the new page has in place of another.
TEST_F(PageHostScripts, ANewBodyKeepsTheElementsThatStayAndTakesEveryChange)
{
    const auto rows
        = [](std::initializer_list<int> numbers, const QString& open = QStringLiteral("<table class='rows'>")) {
              QString out = open;
              for (int n : numbers) {
                  out += n > 0 ? QStringLiteral("<tr><td class='qn'>%1</td><td>Запрос номер %1</td></tr>").arg(n)
                               : QStringLiteral("<tr><td class='qn'>%1</td><td>другой</td></tr>").arg(-n);
              }
              return out + QStringLiteral("</table>");
          };
    const QString head = QStringLiteral("<div class='stat'>Всего: %1</div>");
    const QString shape = QStringLiteral("<template class='row-shape'><tr><td>%1</td></tr></template>");
    ASSERT_NO_FATAL_FAILURE(Show(head.arg(5) + rows({5, 4, 3, 2, 1}) + shape.arg(QStringLiteral("a"))));
    const QString mark = QStringLiteral("document.querySelectorAll('.rows tr').forEach(function (r) {"
                                        " r.kept = r.firstChild.textContent; });"
                                        "document.querySelector('.stat').kept = 'stat';");
    InPage(mark);
    struct Case {
        const char* what;
        QString body;
        QStringList kept; // rows (by number) that must be the elements they were
        QStringList made; // and those that must not
    };
    // Each case replaces the body the case before it left.
    const std::vector<Case> cases = {
        {"a row added on top",
         head.arg(6) + rows({6, 5, 4, 3, 2, 1}) + shape.arg(QStringLiteral("a")),
         {QStringLiteral("5"), QStringLiteral("1")},
         {QStringLiteral("6")}},
        {"a row gone in the middle, one altered",
         head.arg(5) + rows({6, 5, -3, 2, 1}) + shape.arg(QStringLiteral("a")),
         {QStringLiteral("6"), QStringLiteral("5"), QStringLiteral("2"), QStringLiteral("1")},
         {QStringLiteral("3")}},
        {"the shape's content changed",
         head.arg(5) + rows({6, 5, -3, 2, 1}) + shape.arg(QStringLiteral("b")),
         {QStringLiteral("6"), QStringLiteral("1")},
         {}},
        {"the rows in reverse, the table's attributes changed",
         head.arg(3) + rows({1, 2, 6}, QStringLiteral("<table class='rows' data-x='1'>")),
         {QStringLiteral("1")},
         {QStringLiteral("2")}},
        {"another element in the table's place", head.arg(0) + QStringLiteral("<p class='rows'>пусто</p>"), {}, {}},
    };
    const QString rowElement = QStringLiteral("[].filter.call(document.querySelectorAll('.rows tr'), function (r) {"
                                              " return r.firstChild.textContent === '%1'; })[0].kept");
    int build = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString page = QStringLiteral("<html><body>") + c.body + QStringLiteral("</body></html>");
        ASSERT_EQ(Replace(page, ++build).typeId(), QMetaType::QVariantList);
        // The body is the new page's, node for node, a template's content too.
        const QString literal = QString::fromUtf8(QJsonDocument(QJsonArray{page}).toJson(QJsonDocument::Compact));
        EXPECT_TRUE(InPage(QStringLiteral("(function () { var fresh = new DOMParser().parseFromString(")
                           + literal.mid(1, literal.size() - 2)
                           + QStringLiteral(", 'text/html').body; if (!document.body.isEqualNode(fresh)) return false;"
                                            " var a = document.querySelectorAll('template'),"
                                            " b = fresh.querySelectorAll('template');"
                                            " for (var i = 0; i < a.length; ++i)"
                                            "  if (a[i].innerHTML !== b[i].innerHTML) return false;"
                                            " return true; })()"))
                        .toBool());
        for (const QString& row : c.kept)
            EXPECT_EQ(InPage(rowElement.arg(row)).toString(), row) << "row " << row.toStdString();
        for (const QString& row : c.made)
            EXPECT_EQ(InPage(rowElement.arg(row)), QVariant()) << "row " << row.toStdString();
        // The head's text changed; its element stayed.
        EXPECT_EQ(InPage(QStringLiteral("document.querySelector('.stat').kept")).toString(), QStringLiteral("stat"));
        InPage(mark);
    }
}

// The panel's page is updated in place only when it is the page whose load carried the mark: its elements stay the
// same elements.
TEST_F(PageHostScripts, ThePanelIsUpdatedInPlaceOnlyOnTheMarkedPage)
{
    ASSERT_NO_FATAL_FAILURE(Show(QStringLiteral("<table><tr id='row'><td>old.png</td></tr></table>"),
                                 QStringLiteral("<meta name='quillora-panel' content='4'>")));
    InPage(QStringLiteral("document.getElementById('row').mark = 'same'"));
    const QString fresh = QStringLiteral("<table><tr id='row'><td>new.png</td></tr></table><p>Инструкции</p>");
    const QString call = QStringLiteral("quilloraPanel.update(%1, %2)");
    QString literal = QString::fromUtf8(QJsonDocument(QJsonArray{fresh}).toJson(QJsonDocument::Compact));
    literal = literal.mid(1, literal.size() - 2);
    EXPECT_EQ(InProgram(call.arg(literal, QStringLiteral("'3'"))), QVariant(false));
    EXPECT_EQ(BodyText(page).contains(QStringLiteral("old.png")), true);
    EXPECT_EQ(InProgram(call.arg(literal, QStringLiteral("'4'"))), QVariant(true));
    EXPECT_TRUE(WaitFor([&] { return BodyText(page).contains(QStringLiteral("Инструкции")); }));
    EXPECT_EQ(InPage(QStringLiteral("document.getElementById('row').mark + ' ' + document.getElementById('row')"
                                    ".textContent")),
              QStringLiteral("same new.png"));
}
