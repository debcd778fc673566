/*
 * Checks the HTML fragments written for a conversation page by parsing each one with the probe
 * parser and testing its structure, attributes and style text: the query block table, the model
 * header, the provider logo sources and the scroll-to-top button. Parse expects a table as the
 * fragment's first element and gathers its direct tr rows. The tests index those rows by position:
 * query, attachments if any, spacer, model, then reasoning if any. The GIF animations are checked
 * with a small decoder of its own. Unblock reads data sub-blocks, Lzw decodes image data, and
 * DecodeGif walks the whole stream, so frames can be compared with what EncodeGif was given.
 */
#include "html_probe.h"
#include "render/animated_gif.h"
#include "render/query_fragments.h"

#include <gtest/gtest.h>

#include <QByteArray>

#include <cstdint>
#include <random>
#include <string>

namespace {

// Builds a query with a Cyrillic text and fixed model fields. The logo and label checks below rely
// on these values.
QueryBlockInput Query(const QString& text = QStringLiteral("Привет"))
{
    QueryBlockInput q;
    q.queryText = text;
    q.modelId = QStringLiteral("openai/gpt-4o");
    q.modelName = QStringLiteral("GPT-4o");
    q.modelPrename = QStringLiteral("OpenAI");
    return q;
}

// rows holds only the table's direct tr children, in order. table stays null and rows stays empty
// when the fragment does not open with a table.
struct Block {
    HtmlDocument doc;
    const HtmlNode* table = nullptr;
    std::vector<const HtmlNode*> rows;
};

Block Parse(const QString& html)
{
    Block b;
    b.doc = ParseHtml(html);
    const auto top = b.doc.root->Elements();
    if (top.empty() || top.front()->tag != "table")
        return b;
    b.table = top.front();
    for (const HtmlNode* child : b.table->Elements()) {
        if (child->tag == "tr")
            b.rows.push_back(child);
    }
    return b;
}

// Returns the display value that the first matching style sets for .svg-btn-mini, read up to the
// semicolon, or "" when no style has that rule. For example, ".svg-btn-mini { display: none;"
// gives "none".
std::string ToggleDisplay(const Block& b)
{
    for (const HtmlNode* style : b.doc.root->ByTag("style")) {
        const std::size_t at = style->text.find(".svg-btn-mini { display: ");
        if (at != std::string::npos) {
            const std::size_t from = at + std::string(".svg-btn-mini { display: ").size();
            return style->text.substr(from, style->text.find(';', from) - from);
        }
    }
    return {};
}

} // namespace

TEST(QueryBlock, QueryRowStructure)
{
    const Block b = Parse(QueryBlockHtml(Query(), nullptr, ""));
    ASSERT_NE(b.table, nullptr);
    EXPECT_NE(b.table->Attr("style").find("border-collapse:collapse"), std::string::npos);
    // Query, spacer, model.
    ASSERT_EQ(b.rows.size(), 3u);
    const auto cells = b.rows[0]->Elements();
    ASSERT_EQ(cells.size(), 2u);
    // The first cell is a 12 mm indent, and the query cell spans the two other columns.
    EXPECT_EQ(cells[0]->Attr("style"), "width: 12mm;");
    EXPECT_EQ(cells[1]->Attr("colspan"), "2");

    const HtmlNode* box = b.doc.root->ById("content-box");
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->parent, cells[1]);
    // The closed height of 6.6em has to match the button's data-closed value below.
    EXPECT_NE(box->Attr("style").find("max-height: 6.6em;"), std::string::npos);
    EXPECT_NE(box->Attr("style").find("max-width: 160mm;box-sizing: border-box;"), std::string::npos);
    const auto inside = box->Elements();
    ASSERT_EQ(inside.size(), 3u);
    EXPECT_EQ(inside[0]->Attr("id"), "inner-text");
    EXPECT_EQ(inside[0]->Text(), "Привет");
    EXPECT_EQ(inside[1]->Attr("id"), "bottom-mask");
    EXPECT_EQ(inside[2]->tag, "button");
    EXPECT_EQ(inside[2]->Attr("id"), "btn-toggle");
    EXPECT_EQ(inside[2]->Attr("onclick"), "toggleSpoiler()");
    // What the page script needs to open and close the box.
    EXPECT_EQ(inside[2]->Attr("data-box"), "content-box");
    EXPECT_EQ(inside[2]->Attr("data-mask"), "bottom-mask");
    EXPECT_EQ(inside[2]->Attr("data-arrow"), "svg-arrow");
    EXPECT_EQ(inside[2]->Attr("data-closed"), "6.6em");
    EXPECT_EQ(inside[2]->Attr("class"), "svg-btn-mini");
    const HtmlNode* arrow = inside[2]->ById("svg-arrow");
    ASSERT_NE(arrow, nullptr);
    ASSERT_EQ(arrow->ByTag("path").size(), 1u);
    // The arrow is a single path with a fixed outline.
    EXPECT_EQ(arrow->ByTag("path")[0]->Attr("d"), "M6 14 L12 8 L18 14");

    // The style follows the box in the same cell; no script does.
    const auto after = cells[1]->Elements();
    ASSERT_EQ(after.size(), 2u);
    EXPECT_EQ(after[1]->tag, "style");
}

TEST(QueryBlock, ToggleButtonShowsFrom150EscapedUnits)
{
    // The threshold counts UTF-16 units of the escaped text: 149 plain letters keep the button
    // hidden and 150 show it.
    EXPECT_EQ(ToggleDisplay(Parse(QueryBlockHtml(Query(QString(149, u'a')), nullptr, ""))), "none");
    EXPECT_EQ(ToggleDisplay(Parse(QueryBlockHtml(Query(QString(150, u'a')), nullptr, ""))), "inline-flex");
    // 30 ampersands are 150 units once escaped.
    EXPECT_EQ(ToggleDisplay(Parse(QueryBlockHtml(Query(QString(30, u'&')), nullptr, ""))), "inline-flex");
    const QString tabs(100, u'\t');
    // Each tab becomes five "&nbsp;" entities, which is 30 units, so 100 tabs give 3000 units, far
    // past the threshold.
    EXPECT_EQ(QueryTextHtml(tabs).size(), 3000);
    EXPECT_EQ(ToggleDisplay(Parse(QueryBlockHtml(Query(tabs), nullptr, ""))), "inline-flex");
}

TEST(QueryBlock, QueryTextEscaping)
{
    // A tab becomes five &nbsp;, CR LF becomes one <br>, a form feed passes through unchanged, and
    // the five markup characters become entities, with the apostrophe as &apos;.
    EXPECT_EQ(QueryTextHtml(QStringLiteral("a\tb\r\nc\f\"&'<>")),
              QStringLiteral("a&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;b<br>c\f&quot;&amp;&apos;&lt;&gt;"));
    const Block b = Parse(QueryBlockHtml(Query(QStringLiteral("<script>alert(1)</script>")), nullptr, ""));
    // The script tag is escaped into text, so inner-text holds no element.
    EXPECT_TRUE(b.doc.root->ById("inner-text")->Elements().empty());
}

TEST(QueryBlock, ModelRowAndWidths)
{
    QueryBlockInput q = Query();
    // The width string goes into the style unchanged, trailing spaces included. The caller
    // supplies the semicolon.
    q.textWidthCss = QStringLiteral("5mm;  ");
    const Block b = Parse(QueryBlockHtml(q, nullptr, ""));
    EXPECT_NE(b.doc.root->ById("content-box")->Attr("style").find("max-width: 5mm;  box-sizing"), std::string::npos);

    ASSERT_EQ(b.rows.size(), 3u);
    const auto spacer = b.rows[1]->Elements();
    ASSERT_EQ(spacer.size(), 3u);
    // The spacer row has three cells, the first one at 14px.
    EXPECT_EQ(spacer[0]->Attr("style"), "font-size:14px;");

    const auto model = b.rows[2]->Elements();
    ASSERT_EQ(model.size(), 3u);
    const auto img = model[0]->ByTag("img");
    ASSERT_EQ(img.size(), 1u);
    // The logo is picked from the part of the model id before the slash.
    EXPECT_EQ(img[0]->Attr("src"), "https://appassets/img/models/openai.png");
    EXPECT_EQ(img[0]->Attr("width"), "48px");
    // Text() keeps entities as written. The label is a leading &nbsp; followed by "prename: name",
    // with the name in bold.
    EXPECT_EQ(model[1]->Text(), "&nbsp;OpenAI: GPT-4o");
    EXPECT_EQ(model[1]->ByTag("b").at(0)->Text(), "GPT-4o");
    EXPECT_EQ(model[2]->ByTag("hr").size(), 1u);

    // Without a prename the label is the name alone, with no colon.
    q.modelPrename.clear();
    const Block noPrename = Parse(QueryBlockHtml(q, nullptr, ""));
    EXPECT_EQ(noPrename.rows[2]->Elements()[1]->Text(), "&nbsp;GPT-4o");
}

TEST(QueryBlock, AttachmentRows)
{
    // The first field is what the row shows (a type or a file name) and the second is the file
    // path. The third picks the row's kind: image, audio, video or file, and the last entry's kind
    // falls through to the unknown-attachment text.
    const std::vector<QueryAttachment> parts{
        {"png", "abc.png", "image_url"},
        {"mp3", "voice.mp3", "input_audio"},
        {"mp4", "clip.mp4", "video_url"},
        {"John's.pdf", "C:\\docs\\John's.pdf", "file"},
        {"", "x", "text"},
    };
    QueryBlockInput q = Query();
    q.imageWidthCss = QStringLiteral("142mm;");
    const Block b = Parse(QueryBlockHtml(q, &parts, ""));
    ASSERT_NE(b.table, nullptr);
    // Query, five attachments, spacer, model.
    ASSERT_EQ(b.rows.size(), 8u);
    // Each attachment row has a 14px first cell and a cell that spans two columns.
    for (std::size_t i = 1; i <= 5; ++i) {
        const auto cells = b.rows[i]->Elements();
        ASSERT_EQ(cells.size(), 2u) << i;
        EXPECT_EQ(cells[0]->Attr("style"), "font-size:14px;");
        EXPECT_EQ(cells[1]->Attr("colspan"), "2");
    }

    const HtmlNode* image = b.doc.root->ById("target-img");
    ASSERT_NE(image, nullptr);
    EXPECT_TRUE(image->IsInside(b.rows[1]));
    EXPECT_EQ(image->Attr("src"), "https://appassets/files/abc.png");
    // The image width is the caller's imageWidthCss, followed by a 384px height cap.
    EXPECT_NE(image->Attr("style").find("max-width:142mm;max-height:384px;"), std::string::npos);
    const auto buttons = b.rows[1]->ByTag("button");
    ASSERT_EQ(buttons.size(), 2u);
    EXPECT_EQ(buttons[0]->Attr("onclick"), "openModal(this)");
    EXPECT_EQ(buttons[1]->Attr("onclick"), "downloadImg(this)");
    const HtmlNode* modal = b.doc.root->ById("img-modal");
    ASSERT_NE(modal, nullptr);
    // A click anywhere on the modal hides it.
    EXPECT_EQ(modal->Attr("onclick"), "this.style.display='none'");
    EXPECT_NE(modal->ById("modal-content"), nullptr);

    const auto audio = b.rows[2]->ByTag("source");
    ASSERT_EQ(audio.size(), 1u);
    EXPECT_EQ(audio[0]->Attr("src"), "https://appassets/files/voice.mp3");
    // The audio type comes from the first field, so "mp3" gives "audio/mp3".
    EXPECT_EQ(audio[0]->Attr("type"), "audio/mp3");
    EXPECT_EQ(audio[0]->parent->tag, "audio");
    EXPECT_TRUE(audio[0]->parent->Has("controls"));

    const auto video = b.rows[3]->ByTag("source");
    ASSERT_EQ(video.size(), 1u);
    EXPECT_EQ(video[0]->Attr("type"), "video/mp4");
    // The video element holds a fallback text for when it cannot play.
    EXPECT_EQ(video[0]->parent->Text(), "Отсутствуют компоненты для поддержки встроенного видео.");

    const auto link = b.rows[4]->ByTag("a");
    ASSERT_EQ(link.size(), 1u);
    EXPECT_EQ(link[0]->Text(), "John&apos;s.pdf"); // the file name is shown as text
    EXPECT_EQ(link[0]->Attr("href"), "#");
    // After attribute decoding the script's string literal holds the path exactly, apostrophe included.
    const std::string onclick = link[0]->Attr("onclick");
    const std::string lead = "window.chrome.webview.postMessage({command: 'OpenAttachedPdf', data: ";
    // rfind at position 0 checks that the onclick text starts with the lead.
    ASSERT_EQ(onclick.rfind(lead, 0), 0u) << onclick;
    EXPECT_EQ(JsSingleQuotedAt(onclick, lead.size()), "C:\\docs\\John's.pdf");
    EXPECT_EQ(onclick.substr(onclick.size() - 3), "}) ");
    // In the raw attribute each backslash of the path is doubled, as a JavaScript string literal
    // requires.
    EXPECT_NE(onclick.find("C:\\\\docs\\\\John"), std::string::npos);

    // A kind that the block does not handle gets a fixed text in its second cell.
    EXPECT_EQ(b.rows[5]->Elements()[1]->Text(), "неизвестное вложение");
}

TEST(QueryBlock, ReasoningRows)
{
    const Block none = Parse(QueryBlockHtml(Query(), nullptr, ""));
    EXPECT_EQ(none.doc.root->ById("reasoning-box"), nullptr);
    // Without reasoning the table ends right after the model row.
    EXPECT_TRUE(QueryBlockHtml(Query(), nullptr, "").endsWith(QStringLiteral("<hr></td></tr>\n</table>")));

    // A reasoning body adds two rows: a header row with a 12px first cell, and a row that holds
    // the box. That gives five rows in all.
    const Block b = Parse(QueryBlockHtml(Query(), nullptr, "<p id=\"why\">Шаг 1</p>"));
    ASSERT_EQ(b.rows.size(), 5u);
    EXPECT_EQ(b.rows[3]->Elements()[0]->Attr("style"), "font-size:12px;");
    const HtmlNode* box = b.doc.root->ById("reasoning-box");
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(box->IsInside(b.rows[4]));
    EXPECT_NE(box->Attr("style").find("background-color: #FFF8EC;"), std::string::npos);
    // The closed height of 3.9em is repeated in the button's data-closed value.
    EXPECT_NE(box->Attr("style").find("max-height: 3.9em;"), std::string::npos);
    const auto inside = box->Elements();
    ASSERT_EQ(inside.size(), 4u);
    EXPECT_EQ(inside[0]->Attr("class"), "reasoningstyle");
    EXPECT_NE(inside[0]->Text().find("Рассуждения / логика ответа"), std::string::npos);
    EXPECT_EQ(inside[1]->Attr("id"), "why");
    EXPECT_EQ(inside[2]->Attr("id"), "reasoning-bottom-mask");
    EXPECT_EQ(inside[3]->Attr("onclick"), "toggleSpoiler2()");
    EXPECT_EQ(inside[3]->Attr("data-box"), "reasoning-box");
    EXPECT_EQ(inside[3]->Attr("data-mask"), "reasoning-bottom-mask");
    EXPECT_EQ(inside[3]->Attr("data-arrow"), "reasoning-svg-arrow");
    EXPECT_EQ(inside[3]->Attr("data-closed"), "3.9em");
    EXPECT_NE(inside[3]->ById("reasoning-svg-arrow"), nullptr);
    // As with the query box, the style comes along but no script does.
    EXPECT_TRUE(b.rows[4]->ByTag("script").empty());
    const auto styles = b.rows[4]->ByTag("style");
    ASSERT_EQ(styles.size(), 1u);
    EXPECT_NE(styles[0]->text.find(".reasoning-svg-btn-mini { display: inline-flex;"), std::string::npos);
}

TEST(ModelHeader, OneModelRow)
{
    const Block b = Parse(ModelHeaderHtml("mistralai/x", "Mistral", "Large"));
    ASSERT_NE(b.table, nullptr);
    // Unlike the query block, the header table sets no border-collapse.
    EXPECT_EQ(b.table->Attr("style").find("border-collapse"), std::string::npos);
    ASSERT_EQ(b.rows.size(), 1u);
    EXPECT_EQ(b.rows[0]->ByTag("img").at(0)->Attr("src"), "https://appassets/img/models/mistral.png");
    EXPECT_EQ(b.rows[0]->Elements()[1]->Text(), "&nbsp;Mistral: Large");
}

TEST(ProviderLogo, Table)
{
    // Matching is case-sensitive. An upper-case prefix gets the .png default, an id without a
    // slash gets the .jpg default, and an empty prefix before the slash gets the .png default.
    // With several slashes only the part before the first one counts.
    const std::pair<const char*, const char*> cases[] = {
        {"openai/gpt-4o", "openai.png"},
        {"OpenAI/gpt-4o", "default.png"},
        {"gpt-4o", "default.jpg"},
        {"", "default.jpg"},
        {"/gpt-4o", "default.png"},
        {"meta-llama/llama-3", "meta.png"},
        {"bytedance-seed/x", "bytedance.png"},
        {"alpindale/x", "default.png"},
        {"x-ai/grok/beta", "xai.png"},
        {"openrouter/auto", "auto_router.png"},
    };
    for (const auto& [id, file] : cases) {
        // The result is an attribute fragment with a space on both sides, ready to splice into an
        // img tag.
        EXPECT_EQ(ProviderLogoSrc(id),
                  QStringLiteral(" src=\"https://appassets/img/models/") + QLatin1String(file) + QStringLiteral("\" "))
            << id;
    }
}

TEST(ScrollTopButton, WithAndWithoutId)
{
    // Without an id the div gets none. With one, the id comes before the class and is
    // double-quoted, while the class stays single-quoted.
    EXPECT_EQ(ScrollTopButtonHtml(QString()),
              QStringLiteral("<hr class='separator-line'>\n<div class='scroll-top-btn' onclick=\"window.scrollTo({top: "
                             "0, behavior: 'instant'});\">&#9206;</div>\n"));
    EXPECT_EQ(ScrollTopButtonHtml(QStringLiteral("g2")),
              QStringLiteral("<hr class='separator-line'>\n<div id=\"g2\" class='scroll-top-btn' "
                             "onclick=\"window.scrollTo({top: 0, behavior: 'instant'});\">&#9206;</div>\n"));
}

// ---- GIF pictures ----

namespace {

// loopCount stays -1 when no looping extension is found. delays gets one entry per graphic control
// extension, and frames gets one vector of palette indices per image.
struct DecodedGif {
    int width = 0;
    int height = 0;
    int paletteSize = 0;
    int loopCount = -1;
    std::vector<int> delays;
    std::vector<std::vector<std::uint8_t>> frames;
};

// Reads GIF data sub-blocks starting at p. Each sub-block starts with a length byte, and a zero
// length ends the chain. p is left just past that terminator, and at() throws if the length bytes
// run past the end.
std::vector<std::uint8_t> Unblock(const std::vector<std::uint8_t>& g, std::size_t& p)
{
    std::vector<std::uint8_t> data;
    while (true) {
        const std::size_t n = g.at(p++);
        if (n == 0)
            return data;
        data.insert(data.end(), g.begin() + static_cast<std::ptrdiff_t>(p),
                    g.begin() + static_cast<std::ptrdiff_t>(p + n));
        p += n;
    }
}

// Decodes GIF-style LZW. Codes are read least-significant bit first and start one bit wider than
// minSize. For minSize 8, clear is 256 and end is 257, the table starts with 258 single-byte
// entries, and codes begin 9 bits wide.
std::vector<std::uint8_t> Lzw(const std::vector<std::uint8_t>& data, int minSize)
{
    const int clear = 1 << minSize;
    const int end = clear + 1;
    std::vector<std::vector<std::uint8_t>> table;
    auto reset = [&] {
        table.clear();
        for (int i = 0; i < clear + 2; ++i)
            table.push_back({static_cast<std::uint8_t>(i)});
    };
    reset();
    int width = minSize + 1;
    std::size_t bit = 0;
    std::vector<std::uint8_t> out;
    int prev = -1;
    while (true) {
        // The code stream has to end with the end code; running out of bits first throws.
        if (bit + static_cast<std::size_t>(width) > data.size() * 8)
            throw std::runtime_error("LZW data ran out before the end code");
        int code = 0;
        // Bit number bit of the stream is bit bit % 8 of byte bit / 8, and it becomes bit k of the
        // code.
        for (int k = 0; k < width; ++k, ++bit)
            code |= ((data[bit / 8] >> (bit % 8)) & 1) << k;
        if (code == clear) {
            reset();
            width = minSize + 1;
            prev = -1;
            continue;
        }
        if (code == end)
            return out;
        std::vector<std::uint8_t> entry;
        if (code < static_cast<int>(table.size())) {
            entry = table[static_cast<std::size_t>(code)];
        } else if (code == static_cast<int>(table.size()) && prev >= 0) {
            entry = table[static_cast<std::size_t>(prev)];
            entry.push_back(entry.front());
        } else {
            throw std::runtime_error("LZW code out of range");
        }
        out.insert(out.end(), entry.begin(), entry.end());
        // Each code after the first adds prev's entry plus the first byte of this entry, up to
        // 4096 entries. The width grows when the table reaches 1 << width entries, up to 12 bits,
        // so at 512 entries 9-bit codes become 10-bit.
        if (prev >= 0 && table.size() < 4096) {
            auto added = table[static_cast<std::size_t>(prev)];
            added.push_back(entry.front());
            table.push_back(std::move(added));
            if (static_cast<int>(table.size()) == (1 << width) && width < 12)
                ++width;
        }
        prev = code;
    }
}

// Reads only what the tests check: the header sizes, the global palette size, the control
// extension delays, the loop count, and frames that cover the whole picture.
DecodedGif DecodeGif(const std::vector<std::uint8_t>& g)
{
    DecodedGif d;
    if (g.size() < 13 || std::string(g.begin(), g.begin() + 6) != "GIF89a")
        throw std::runtime_error("not a GIF89a");
    // Width and height are little-endian 16-bit fields.
    d.width = g[6] | g[7] << 8;
    d.height = g[8] | g[9] << 8;
    std::size_t p = 13;
    // When the top bit of the packed byte is set, a global palette follows with 2^(n+1) entries of
    // three bytes each, where n is the low three bits. The decoder skips it.
    if (g[10] & 0x80) {
        d.paletteSize = 1 << ((g[10] & 7) + 1);
        p += static_cast<std::size_t>(d.paletteSize) * 3;
    }
    while (true) {
        const std::uint8_t kind = g.at(p++);
        if (kind == 0x3B)
            break;
        if (kind == 0x21) {
            const std::uint8_t label = g.at(p++);
            const auto body = Unblock(g, p);
            if (label == 0xF9)
                d.delays.push_back(body.at(1) | body.at(2) << 8);
            // The 14 bytes are the 11-byte application name plus the 3-byte loop sub-block, joined
            // by Unblock. The loop count is the last two bytes.
            if (label == 0xFF && body.size() == 14 && std::string(body.begin(), body.begin() + 11) == "NETSCAPE2.0")
                d.loopCount = body[12] | body[13] << 8;
            continue;
        }
        // Anything other than an image descriptor at this point throws.
        if (kind != 0x2C)
            throw std::runtime_error("unexpected block");
        const int w = g.at(p + 4) | g.at(p + 5) << 8;
        const int h = g.at(p + 6) | g.at(p + 7) << 8;
        // A frame must have the picture's own size and a zero packed byte, which means no local
        // palette and no interlacing.
        if (w != d.width || h != d.height || g.at(p + 8) != 0)
            throw std::runtime_error("frame is not the whole picture");
        p += 9;
        // After the descriptor come the LZW minimum code size byte and then the data sub-blocks.
        const int minSize = g.at(p++);
        d.frames.push_back(Lzw(Unblock(g, p), minSize));
    }
    return d;
}

// Takes the base64 text from just after prefix up to the next double quote, and decodes it.
std::vector<std::uint8_t> FromDataUrl(const QString& html, const QString& prefix)
{
    const qsizetype start = html.indexOf(prefix) + prefix.size();
    const qsizetype end = html.indexOf(u'"', start);
    const QByteArray raw = QByteArray::fromBase64(html.mid(start, end - start).toLatin1());
    return std::vector<std::uint8_t>(raw.begin(), raw.end());
}

} // namespace

TEST(AnimatedGif, EncoderRoundTripsThroughTableResets)
{
    GifAnimation gif;
    gif.width = 123;
    gif.height = 97;
    gif.delayCentiseconds = 7;
    gif.loopCount = 5;
    // The fixed seed gives the same noise on every run.
    std::mt19937 random(42);
    // Noise fills the code table several times over; flat and striped frames test long runs.
    std::vector<std::uint8_t> noise(123 * 97);
    for (auto& px : noise)
        px = static_cast<std::uint8_t>(random());
    std::vector<std::uint8_t> flat(123 * 97, 200);
    std::vector<std::uint8_t> stripes(123 * 97);
    for (std::size_t i = 0; i < stripes.size(); ++i)
        stripes[i] = static_cast<std::uint8_t>((i / 7) % 3);
    gif.frames = {noise, flat, stripes};

    const DecodedGif d = DecodeGif(EncodeGif(gif));
    EXPECT_EQ(d.width, 123);
    EXPECT_EQ(d.height, 97);
    // The encoder writes a full 256-entry palette, and every frame carries the same delay.
    EXPECT_EQ(d.paletteSize, 256);
    EXPECT_EQ(d.loopCount, 5);
    EXPECT_EQ(d.delays, (std::vector<int>{7, 7, 7}));
    ASSERT_EQ(d.frames.size(), 3u);
    EXPECT_EQ(d.frames[0], noise);
    EXPECT_EQ(d.frames[1], flat);
    EXPECT_EQ(d.frames[2], stripes);

    // A 5-pixel frame does not match 123 by 97 pixels, so EncodeGif throws invalid_argument.
    gif.frames = {std::vector<std::uint8_t>(5)};
    EXPECT_THROW(EncodeGif(gif), std::invalid_argument);
}

TEST(AnimatedGif, WaitingAnimation)
{
    const QString html = WaitingGifHtml();
    ASSERT_TRUE(html.startsWith(QStringLiteral("<img src=\"data:image/gif;base64,")));
    ASSERT_TRUE(html.endsWith(QStringLiteral("\" ")));
    const auto bytes = FromDataUrl(html, QStringLiteral("base64,"));
    // The data URL carries exactly the bytes that WaitingGifBytes returns.
    EXPECT_EQ(bytes, WaitingGifBytes());
    const DecodedGif d = DecodeGif(bytes);
    EXPECT_EQ(d.width, 100);
    EXPECT_EQ(d.height, 100);
    EXPECT_EQ(d.paletteSize, 256);
    EXPECT_EQ(d.loopCount, 1000);
    // Thirty frames, each delayed by one centisecond, and each frame covers the whole picture.
    EXPECT_EQ(d.delays, std::vector<int>(30, 1));
    ASSERT_EQ(d.frames.size(), 30u);
    for (const auto& frame : d.frames)
        ASSERT_EQ(frame.size(), 100u * 100u);
    // The first two frames differ, so the picture moves.
    EXPECT_NE(d.frames[0], d.frames[1]);
}

TEST(AnimatedGif, ModelsUpdateAnimation)
{
    const QString html = ModelsUpdateGifHtml();
    ASSERT_TRUE(html.startsWith(QStringLiteral("<img src=\"data:image/gif;base64,")));
    // This image ends with its own inline width style rather than a bare closing quote.
    ASSERT_TRUE(html.endsWith(QStringLiteral("\" style=\"width:128px; display:block;\"/>")));
    const DecodedGif d = DecodeGif(FromDataUrl(html, QStringLiteral("base64,")));
    EXPECT_EQ(d.width, 177);
    EXPECT_EQ(d.height, 177);
    // A loop count of 0, which GIF readers take as repeating forever, and sixty frames of three
    // centiseconds each.
    EXPECT_EQ(d.loopCount, 0);
    EXPECT_EQ(d.delays, std::vector<int>(60, 3));
    ASSERT_EQ(d.frames.size(), 60u);
    EXPECT_NE(d.frames[0], d.frames[30]);
}
