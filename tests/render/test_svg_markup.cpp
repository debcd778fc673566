// Pictures that a page draws but that an image (read as XML) would refuse come out well-formed, with the tree a
// page's parser gives them.
#include "render/svg_markup.h"

#include <gtest/gtest.h>

#include <QXmlStreamReader>

namespace {

const QString kSvg = QStringLiteral("http://www.w3.org/2000/svg");

// The element tree of an XML text: name{attributes in order}(children) and text in quotes; "error: ..." when it is
// not well-formed, or an element is outside the SVG namespace without a prefix.
QString Shape(const QString& xml)
{
    QXmlStreamReader reader(xml);
    QString out;
    QList<bool> hasChildren;
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::StartElement: {
            if (!hasChildren.isEmpty()) {
                out += hasChildren.last() ? QStringLiteral(",") : QStringLiteral("(");
                hasChildren.last() = true;
            }
            if (reader.prefix().isEmpty() && reader.namespaceUri() != kSvg)
                return QStringLiteral("error: ") + reader.name().toString() + QStringLiteral(" not in SVG");
            out += reader.qualifiedName().toString();
            QStringList attributes;
            for (const QXmlStreamAttribute& a : reader.attributes())
                attributes << a.qualifiedName().toString() + u'=' + a.value().toString();
            if (!attributes.isEmpty())
                out += u'{' + attributes.join(u',') + u'}';
            hasChildren.append(false);
            break;
        }
        case QXmlStreamReader::EndElement:
            if (hasChildren.takeLast())
                out += u')';
            break;
        case QXmlStreamReader::Characters:
            if (!reader.isWhitespace()) {
                out += hasChildren.last() ? QStringLiteral(",") : QStringLiteral("(");
                hasChildren.last() = true;
                out += u'"' + reader.text().toString() + u'"';
            }
            break;
        default: break;
        }
    }
    if (reader.hasError())
        return QStringLiteral("error: ") + reader.errorString();
    return out;
}

} // namespace

TEST(SvgAsXml, PicturesAPageDrawsBecomeWellFormedWithTheTreeThePageGivesThem)
{
    struct Case {
        const char* markup;
        const char* shape;
    } cases[] = {
        // A path left open is closed by the picture's end.
        {R"(<svg viewBox="0 0 24 24"><path d="M1 1h2"></svg>)", "svg{viewBox=0 0 24 24}(path{d=M1 1h2})"},
        // ... and a second one opens inside the first, as in a page.
        {R"(<svg><path d="M1 1"><path d="M2 2"></svg>)", "svg(path{d=M1 1}(path{d=M2 2}))"},
        // Named characters of HTML, numeric ones, unknown names and a bare ampersand.
        {"<svg><text>a&nbsp;b &copy; &#x41;&#66; &bogus; & &amp;lt;</text></svg>",
         "svg(text(\"a\u00A0b \u00A9 AB &bogus; & &lt;\"))"},
        // Capitals, unquoted and single-quoted values, a space before the slash.
        {"<SVG VIEWBOX=0,0,10,10 Width=10><CIRCLE CX=5 cy='5' r=\"4\" / ></SVG>",
         "svg{viewBox=0,0,10,10,width=10}(circle{cx=5,cy=5,r=4})"},
        // A stray end tag closes nothing; an open group holds what follows it.
        {R"(<svg></g><g fill="red"><rect width="1" height="1"></svg>)", "svg(g{fill=red}(rect{width=1,height=1}))"},
        // Declarations, comments and text around the picture go; names take SVG's case.
        {"<?xml version=\"1.0\"?><!DOCTYPE svg [<!ENTITY x \"y\">]><!-- c --> before <svg><lineargradient id=a>"
         "</LINEARGRADIENT><!-- inside --><path d=\"\"/></svg> after <svg><circle/></svg>",
         "svg(linearGradient{id=a},path{d=})"},
        // The first of two attributes of a name; a value with quotes and a less-than sign.
        {R"(<svg><path d="M1" d="M2" title='a"<b'/></svg>)", "svg(path{d=M1,title=a\"<b})"},
        // Prefixes: xlink is declared for the picture, unknown ones lose the attribute or the element's prefix.
        {R"(<svg><sodipodi:namedview inkscape:zoom="2"/><use xlink:href="#a" foo:bar="1"/></svg>)",
         "svg(sodipodi_namedview,use{xlink:href=#a})"},
        // A prefix the picture declares is kept.
        {R"(<svg xmlns:ink="urn:ink"><g ink:label="x"/></svg>)", "svg(g{ink:label=x})"},
        // A CDATA section is text; a lone "<" is a character.
        {"<svg><style><![CDATA[a > b { fill: red }]]></style><text>1 < 2</text></svg>",
         "svg(style(\"a > b { fill: red }\"),text(\"1 < 2\"))"},
        // A foreign default namespace does not take the picture out of SVG.
        {R"(<svg xmlns="urn:other"><g xmlns="urn:other"/></svg>)", "svg(g)"},
        // Cut off in the middle of a tag.
        {R"(<svg><path d="M1 1)", "svg(path{d=M1 1})"},
    };
    for (const Case& c : cases) {
        const QString xml = SvgAsXml(QString::fromUtf8(c.markup));
        EXPECT_EQ(Shape(xml), QString::fromUtf8(c.shape)) << c.markup << "\n" << xml.toStdString();
    }
}

TEST(SvgAsXml, TheRootTakesTheDefaultsItLacksAndTextWithoutAPictureGivesNothing)
{
    const QList<QPair<QString, QString>> defaults{{QStringLiteral("color"), QStringLiteral("#fff")},
                                                  {QStringLiteral("fill"), QStringLiteral("currentColor")}};
    EXPECT_EQ(Shape(SvgAsXml(QStringLiteral("<svg viewBox='0 0 1 1' fill=red><g/></svg>"), defaults)),
              QStringLiteral("svg{color=#fff,viewBox=0 0 1 1,fill=red}(g)"));
    EXPECT_TRUE(SvgAsXml(QStringLiteral("<svg viewBox='0 0 1 1'/>"), defaults)
                    .startsWith(QStringLiteral("<svg xmlns=\"http://www.w3.org/2000/svg\" color=\"#fff\" "
                                               "fill=\"currentColor\" viewBox=\"0 0 1 1\"/>")));
    for (const char* none : {"", "   ", "<path d='M1 1'/>", "<svgx></svgx>", "text only"})
        EXPECT_TRUE(SvgAsXml(QString::fromUtf8(none), defaults).isEmpty()) << none;
}
