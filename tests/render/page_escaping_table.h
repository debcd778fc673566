#pragma once
// The table of hostile texts fed to every field of every page builder, and the check that the page carries them
// only as text: the same elements and attributes as with a harmless text, and the characters escaped.

#include "core/html_text.h"
#include "html_probe.h"

#include <gtest/gtest.h>

#include <QString>

#include <functional>
#include <map>
#include <string>

inline const QString kHostile[] = {
    QStringLiteral("<img src=x onerror=alert(1)>"), QStringLiteral("\"><script>alert(2)</script>"),
    QStringLiteral("it's' onmouseover='alert(3)"),  QStringLiteral("</script><b>4</b>"),
    QStringLiteral("line\u2028separator"),          QStringLiteral("\u202Eevil.exe"),
};
inline const QString kHarmless = QStringLiteral("безобидно");

// Every element and attribute of the page, counted by tag and by tag with attribute name.
inline std::map<std::string, int> Shape(const QString& html)
{
    const HtmlDocument doc = ParseHtml(html);
    std::map<std::string, int> shape;
    for (const HtmlNode* node : doc.root->FindAll([](const HtmlNode& n) { return n.tag != "#text"; })) {
        ++shape[node->tag];
        for (const auto& [name, value] : node->attributes)
            ++shape[node->tag + "[" + name + "]"];
    }
    return shape;
}

// Raw characters the escaping rule writes as references: none may stand in a page unescaped.
inline bool HasRawControl(const QString& html)
{
    for (const QChar c : html) {
        if (c.unicode() == 0x2028 || c.unicode() == 0x202E)
            return true;
    }
    return false;
}

enum class Shown {
    Escaped, // the field's text appears in the page exactly as the escaping rule writes it
    Closed, // escaped, with the bidi controls it leaves open closed, in a cell of its own (not set apart)
    Derived, // the page shows something made from it (a colour, a label of a group), or nothing
    Markdown, // rendered by the Markdown renderer, whose allowlist keeps a few formatting tags without attributes
};

struct Field {
    const char* name;
    // The page with text in this one field; the others keep their harmless values.
    std::function<QString(const QString& text)> page;
    Shown shown = Shown::Escaped;
};

// The shape of a page made from Markdown, without the formatting tags the renderer lets through.
inline std::map<std::string, int> MarkdownShape(const QString& html)
{
    std::map<std::string, int> shape = Shape(html);
    for (const char* tag : {"p", "b", "i", "em", "strong"})
        shape.erase(tag);
    return shape;
}

inline void ExpectInert(const Field& field)
{
    const bool markdown = field.shown == Shown::Markdown;
    const auto shape = markdown ? MarkdownShape : Shape;
    const std::map<std::string, int> harmless = shape(field.page(kHarmless));
    ASSERT_FALSE(harmless.empty()) << field.name;
    for (const QString& hostile : kHostile) {
        const QString html = field.page(hostile);
        EXPECT_EQ(shape(html), harmless) << field.name << " with " << hostile.toStdString();
        EXPECT_FALSE(html.contains(QStringLiteral("<img src=x"))) << field.name;
        EXPECT_FALSE(html.contains(QStringLiteral("\"><script>"))) << field.name;
        if (markdown)
            continue; // text the renderer writes keeps quotes and separators as characters: harmless in text
        EXPECT_FALSE(HasRawControl(html)) << field.name << " with " << hostile.toStdString();
        EXPECT_FALSE(html.contains(QStringLiteral("' onmouseover='"))) << field.name;
        if (field.shown == Shown::Escaped)
            EXPECT_TRUE(html.contains(HtmlEscapeText(hostile))) << field.name << " with " << hostile.toStdString();
        if (field.shown == Shown::Closed) {
            const QString closed = QString::fromStdString(HtmlEscapeText(hostile.toStdString()));
            EXPECT_TRUE(html.contains(closed)) << field.name << " with " << hostile.toStdString();
        }
    }
}
