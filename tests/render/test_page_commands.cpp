/*
 * Tests that the page-command builders return exact script texts in both the postMessage form
 * (flag true) and the window.external form (flag false), and that values placed in a script
 * literal inside an HTML attribute cannot leave that literal. The helpers copy the two decoding
 * stages in order: DecodeAttribute undoes the entities as the attribute is read, and ReadJsString
 * parses one single-quoted literal as the script engine would. ExpectLiteralCall chains them and
 * requires the text to split into the expected prefix, one literal equal to the original value,
 * and the suffix. Each builder that carries a value is run on every entry of kHostile.
 */
#include "render/page_commands.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

// What a browser does with an attribute value: only these entities occur in our texts.
QString DecodeAttribute(const QString& value)
{
    QString out = value;
    out.replace(QStringLiteral("&quot;"), QStringLiteral("\""));
    out.replace(QStringLiteral("&#39;"), QStringLiteral("'"));
    out.replace(QStringLiteral("&lt;"), QStringLiteral("<"));
    out.replace(QStringLiteral("&gt;"), QStringLiteral(">"));
    // &amp; is replaced last so each entity is decoded only once: "&amp;quot;" ends as the text
    // "&quot;", whereas decoding &amp; first would turn it into a double quote on the next pass.
    out.replace(QStringLiteral("&amp;"), QStringLiteral("&"));
    return out;
}

// Reads one single-quoted JavaScript string literal at pos; on success pos is just past its closing quote.
std::optional<QString> ReadJsString(const QString& script, qsizetype& pos)
{
    // The caller must place pos on the opening quote; any other character there counts as no
    // literal, and pos stays unchanged on every failure.
    if (pos >= script.size() || script[pos] != u'\'')
        return std::nullopt;
    QString value;
    for (qsizetype i = pos + 1; i < script.size(); ++i) {
        const QChar c = script[i];
        // U+2028 and U+2029 are rejected along with \n and \r, so a builder passes only if it
        // writes these characters as escapes.
        if (c == u'\n' || c == u'\r' || c.unicode() == 0x2028 || c.unicode() == 0x2029)
            return std::nullopt; // a raw line break is a syntax error inside a literal
        if (c == u'\'') {
            pos = i + 1;
            return value;
        }
        if (c != u'\\') {
            value += c;
            continue;
        }
        // A backslash as the last character of the script leaves the literal unterminated.
        if (++i >= script.size())
            return std::nullopt;
        const QChar e = script[i];
        switch (e.unicode()) {
        case u'n': value += u'\n'; break;
        case u'r': value += u'\r'; break;
        case u't': value += u'\t'; break;
        case u'x':
        case u'u': {
            const int digits = e == u'x' ? 2 : 4;
            bool ok = false;
            const uint code = script.mid(i + 1, digits).toUInt(&ok, 16);
            if (!ok)
                return std::nullopt;
            value += QChar(char16_t(code));
            i += digits;
            break;
        }
        default: value += e; // \\ \' \"
        }
    }
    // The end of the script was reached with no closing quote.
    return std::nullopt;
}

// The attribute as the page holds it, then the script as the engine sees it: prefix, one literal, suffix.
void ExpectLiteralCall(const QString& attribute, const QString& prefix, const QString& suffix, const QString& value)
{
    // Nothing inside may end the double-quoted attribute or open a tag.
    EXPECT_FALSE(attribute.contains(u'"')) << attribute.toStdString();
    EXPECT_FALSE(attribute.contains(u'<'));
    EXPECT_FALSE(attribute.contains(u'>'));
    EXPECT_FALSE(attribute.contains(u'\n'));
    // The engine sees the attribute only after the entities are decoded, so the literal is parsed
    // from the decoded text.
    const QString script = DecodeAttribute(attribute);
    ASSERT_TRUE(script.startsWith(prefix)) << script.toStdString();
    qsizetype pos = prefix.size();
    const std::optional<QString> literal = ReadJsString(script, pos);
    ASSERT_TRUE(literal.has_value()) << script.toStdString();
    EXPECT_EQ(*literal, value);
    // Requiring the exact suffix after the literal means a value that closed the literal early and
    // added its own code would fail here, even if the literal parsed.
    EXPECT_EQ(script.mid(pos), suffix);
}

// Each entry tries a different way out of the literal or the attribute: single and double quotes,
// a script end tag, raw line breaks, a backslash that would escape the closing quote, text that
// already looks like entities, U+2028/U+2029 and control characters, and non-ASCII letters that
// must come through unchanged.
const QString kHostile[] = {
    QStringLiteral("plain-id_123"),
    QStringLiteral("it's"),
    QStringLiteral("say \"hi\""),
    QStringLiteral("</script><script>alert(1)</script>"),
    QStringLiteral("line1\nline2\r\n\tend"),
    QStringLiteral("back\\slash\\'); alert(1); ('"),
    QStringLiteral("&amp; &quot; raw & entity"),
    QString(QChar(0x2028)) + QStringLiteral("sep") + QChar(0x2029) + QChar(0x01) + QChar(0x7F),
    QStringLiteral("Кириллица и ёмкость"),
};

// The id is written as a plain decimal in both forms, including a negative value and the largest
// 32-bit int.
TEST(JsCommand, BothForms)
{
    EXPECT_EQ(JsCommand(PageCommand::ModelsDialog, 1, true),
              QStringLiteral("window.chrome.webview.postMessage({command: 'ModelsDialog', id: 1})"));
    EXPECT_EQ(JsCommand(PageCommand::ModelsDialog, 1, false), QStringLiteral("window.external.ModelsDialog(1)"));
    EXPECT_EQ(JsCommand(PageCommand::OpenQueryDoc, -42, true),
              QStringLiteral("window.chrome.webview.postMessage({command: 'OpenQueryDoc', id: -42})"));
    EXPECT_EQ(JsCommand(PageCommand::OpenQueryDoc, 2147483647, false),
              QStringLiteral("window.external.OpenQueryDoc(2147483647)"));
}

// With the flag true, the number becomes the postMessage id. With it false, 1, 2 and 3 select
// three different external methods and 4 gives an empty text.
TEST(PageCommandTexts, FixedCallTexts)
{
    EXPECT_EQ(BalanceDialogCall(1, true),
              QStringLiteral("window.chrome.webview.postMessage({command: 'BalanceDialog', id: 1})"));
    EXPECT_EQ(BalanceDialogCall(1, false), QStringLiteral("window.external.MakePayment()"));
    EXPECT_EQ(BalanceDialogCall(2, false), QStringLiteral("window.external.BalanceUpdate()"));
    EXPECT_EQ(BalanceDialogCall(3, false), QStringLiteral("window.external.BalanceSetup()"));
    EXPECT_TRUE(BalanceDialogCall(4, false).isEmpty());
    EXPECT_EQ(OpenBalanceCall(), QStringLiteral("window.chrome.webview.postMessage({command: 'OpenBalance', id: 0})"));
    EXPECT_EQ(FacadeCardClick(17), QStringLiteral("onCardClick(17)"));
    // The arrow stops the click from also reaching the surrounding element. The external form sets
    // cancelBubble and calls stopPropagation only if it exists.
    EXPECT_EQ(
        OpenQueryDocArrowScript(5, true),
        QStringLiteral("event.stopPropagation(); window.chrome.webview.postMessage({command: 'OpenQueryDoc', id: 5})"));
    EXPECT_EQ(OpenQueryDocArrowScript(5, false),
              QStringLiteral("event.cancelBubble=true; if(event.stopPropagation) event.stopPropagation(); "
                             "window.external.OpenQueryDoc(5)"));
}

// The script treats an empty cell text as "now ticked": it writes or clears the check mark entity.
// Only the postMessage form passes the new state along with the id; the external form sends the id
// alone.
TEST(PageCommandTexts, TickCellScripts)
{
    EXPECT_EQ(ChangeCheckOnModelScript(9, true),
              QStringLiteral("(function(el){   const isChecked = el.innerText === '';   el.innerHTML = isChecked ? "
                             "'&#10003;' : '';   window.chrome.webview.postMessage({command: 'ChangeCheckOnModel', id: "
                             "9, state: isChecked}); })(this); event.stopPropagation();"));
    EXPECT_EQ(ChangeCheckOnModelScript(9, false),
              QStringLiteral("(function(el){   var isChecked = el.innerText === '';   el.innerHTML = isChecked ? "
                             "'&#10003;' : '';   window.external.ChangeCheckOnModel(9); })(this); "
                             "event.cancelBubble=true; if(event.stopPropagation) event.stopPropagation();"));
}

// Values with nothing to escape appear exactly as given, wrapped only in single quotes.
TEST(PageCommandTexts, OrdinaryValuesKeepTheirPlainForm)
{
    EXPECT_EQ(
        OpenQueryByIdAswerCall(QStringLiteral("gen-17a"), true),
        QStringLiteral("window.chrome.webview.postMessage({command: 'OpenQueryByIdAswer', idanswer: 'gen-17a'})"));
    EXPECT_EQ(OpenQueryByIdAswerCall(QStringLiteral("gen-17a"), false),
              QStringLiteral("window.external.OpenQueryByIdAswer('gen-17a')"));
    EXPECT_EQ(OpenExternalBrowserCall(QStringLiteral("https://example.org/a")),
              QStringLiteral("window.chrome.webview.postMessage({command: 'OpenExternalBrowser', url: "
                             "'https://example.org/a'})"));
    // Backslashes are doubled inside the literal only.
    EXPECT_EQ(OpenAttachedPdfCall(QStringLiteral("C:\\docs\\a.pdf")),
              QStringLiteral("window.chrome.webview.postMessage({command: 'OpenAttachedPdf', data: "
                             "'C:\\\\docs\\\\a.pdf'})"));
}

// post is the shared start of every postMessage call. Each hostile value goes through all three
// value builders, and OpenQueryByIdAswerCall is checked in both forms.
TEST(PageCommandTexts, HostileValuesStayInsideTheirLiteral)
{
    const QString post = QStringLiteral("window.chrome.webview.postMessage({command: '");
    for (const QString& value : kHostile) {
        SCOPED_TRACE(value.toStdString());
        ExpectLiteralCall(OpenQueryByIdAswerCall(value, true), post + QStringLiteral("OpenQueryByIdAswer', idanswer: "),
                          QStringLiteral("})"), value);
        ExpectLiteralCall(OpenQueryByIdAswerCall(value, false), QStringLiteral("window.external.OpenQueryByIdAswer("),
                          QStringLiteral(")"), value);
        ExpectLiteralCall(OpenExternalBrowserCall(value), post + QStringLiteral("OpenExternalBrowser', url: "),
                          QStringLiteral("})"), value);
        ExpectLiteralCall(OpenAttachedPdfCall(value), post + QStringLiteral("OpenAttachedPdf', data: "),
                          QStringLiteral("})"), value);
    }
}

TEST(PageCommandTexts, LiteralNeverHoldsScriptEndOrRawQuote)
{
    const QString literal = JsStringForAttribute(QStringLiteral("a'</script>\"b"));
    // The script escapes are applied first and the attribute escapes on top of them. So ' becomes
    // \' and then \&#39;, " becomes \&quot;, and < and > become &lt; and &gt;; no raw quote or
    // script end tag remains.
    EXPECT_EQ(literal, QStringLiteral("'a\\&#39;&lt;/script&gt;\\&quot;b'"));
}

} // namespace
