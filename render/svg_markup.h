#pragma once
// A picture written as SVG markup, made fit to be read as an image. An image is read as XML, which refuses much
// of what a browser draws in a page: an element left open, a stray end tag, a named character of HTML (&nbsp;),
// an attribute without quotes, names in capitals.

#include <QList>
#include <QPair>
#include <QString>

// The first <svg> element of markup and what it holds as well-formed XML in the SVG namespace, read as a browser
// reads the same markup in a page: elements left open are closed by their parent's end tag or at the end, end
// tags that close nothing are dropped, character references become characters, attributes are quoted (the first
// of a name kept), names take the case SVG gives them, comments, processing instructions and declarations go.
// An attribute or element prefix that nothing declares loses its prefix (the attribute is dropped). The root
// carries the SVG namespace (and the xlink one when the picture uses it), then each of rootDefaults it lacks.
// Empty when markup holds no <svg>.
QString SvgAsXml(const QString& markup, const QList<QPair<QString, QString>>& rootDefaults = {});
