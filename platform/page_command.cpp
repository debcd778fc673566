/*
 * Turns what a page sends into a PageCall. The sources are JSON web messages (ParseWebMessage),
 * named external calls with one argument (ParseExternalCall), and onclick text that is read but
 * never run (ParseClickedCommand). Every path ends in CallOfMessage or ParseExternalCall. These
 * look the command up in the command table and check the argument's type and the id against the
 * row's idMin..idMax. The onclick reader is a small scanner: its helpers share an index i passed
 * by reference, each moves it past what it read, and any unexpected character gives nullopt. The
 * file also decides which URLs, PDF files and image sources a command may use.
 */
#include "platform/page_command.h"

#include "core/text_utils.h"
#include "platform/asset_path.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QUrl>

#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>

namespace {

using Json = nlohmann::json;

// "id": integers that fit 32 bits, other numbers truncated toward zero when they fit, booleans as 0 or 1.
std::optional<int> ReadId(const Json& obj)
{
    const auto it = obj.find("id");
    if (it == obj.end())
        return std::nullopt;
    if (it->is_boolean())
        return it->get<bool>() ? 1 : 0;
    if (it->is_number_integer()) {
        const auto v = it->get<long long>();
        // An integer outside int's range is refused rather than narrowed: 3000000000 gives
        // nothing.
        if (v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max())
            return std::nullopt;
        return static_cast<int>(v);
    }
    if (it->is_number_unsigned()) {
        const auto v = it->get<unsigned long long>();
        if (v > static_cast<unsigned long long>(std::numeric_limits<int>::max()))
            return std::nullopt;
        return static_cast<int>(v);
    }
    if (it->is_number_float()) {
        // The value is truncated before the range check, so 7.9 gives 7 and -2.5 gives -2.
        const double v = std::trunc(it->get<double>());
        if (!std::isfinite(v) || v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max())
            return std::nullopt;
        return static_cast<int>(v);
    }
    return std::nullopt;
}

std::optional<QString> ReadString(const Json& obj, const char* name)
{
    const auto it = obj.find(name);
    if (it == obj.end() || !it->is_string())
        return std::nullopt;
    // Only a JSON string counts; a number under the same member gives nothing rather than its
    // text.
    return Utf8ToUtf16(it->get_ref<const std::string&>());
}

bool InsideFolder(const QString& file, const QString& folder)
{
    // Both paths are made canonical, so symlinks and ".." steps are resolved before the prefix
    // test. A path that does not exist has an empty canonical path and is refused. The added '/'
    // keeps /files2/x from matching the folder /files.
    const QString root = QFileInfo(folder).canonicalFilePath();
    const QString path = QFileInfo(file).canonicalFilePath();
    return !root.isEmpty() && !path.isEmpty() && path.startsWith(root + u'/');
}

void SkipSpace(const QString& t, qsizetype& i)
{
    while (i < t.size() && t.at(i).isSpace())
        ++i;
}

// A string literal starting at t[i] (its quote); i ends past it.
std::optional<QString> ReadJsString(const QString& t, qsizetype& i)
{
    const QChar quote = t.at(i);
    qsizetype j = i + 1;
    // A backslash skips the character after it, so an escaped quote does not end the literal:
    // 'it\'s' ends at its last quote and reads it's. With no closing quote the result is nothing.
    while (j < t.size() && t.at(j) != quote)
        j += t.at(j) == u'\\' ? 2 : 1;
    if (j >= t.size())
        return std::nullopt;
    const QString body = t.mid(i + 1, j - i - 1);
    i = j + 1;
    return JsUnescaped(body);
}

bool IsNameStart(QChar c) { return c.isLetter() || c == u'_' || c == u'$'; }

// When t[i] cannot start a name the result is empty and i stays put, which callers take as
// failure.
QString ReadName(const QString& t, qsizetype& i)
{
    const qsizetype from = i;
    if (i < t.size() && IsNameStart(t.at(i))) {
        ++i;
        while (i < t.size() && (t.at(i).isLetterOrNumber() || t.at(i) == u'_' || t.at(i) == u'$'))
            ++i;
    }
    return t.mid(from, i - from);
}

// A literal member value: a string, a number, true or false, or the tick cell's state as the models page
// names it.
std::optional<Json> ReadJsValue(const QString& t, qsizetype& i, const ClickFacts& facts)
{
    if (i >= t.size())
        return std::nullopt;
    const QChar c = t.at(i);
    if (c == u'\'' || c == u'"') {
        const auto text = ReadJsString(t, i);
        if (!text)
            return std::nullopt;
        return Json(Utf16ToUtf8(*text));
    }
    if (c == u'-' || c.isDigit()) {
        // Only decimal digits with an optional fraction are read: no exponent, no '+', no hex. For
        // -12.50 the whole text matches.
        static const QRegularExpression number(QStringLiteral(R"(-?\d+(\.\d+)?)"));
        const auto m
            = number.match(t, i, QRegularExpression::NormalMatch, QRegularExpression::AnchorAtOffsetMatchOption);
        if (!m.hasMatch())
            return std::nullopt;
        i += m.capturedLength();
        bool ok = false;
        // Without a fraction the number is read as a 64-bit integer, so 12 becomes integer 12. A
        // fraction, or a digit run too long for qlonglong, falls through to double.
        if (m.capturedLength(1) == 0) {
            const qlonglong v = m.captured().toLongLong(&ok);
            if (ok)
                return Json(static_cast<long long>(v));
        }
        const double v = m.captured().toDouble(&ok);
        return ok ? std::optional<Json>(Json(v)) : std::nullopt;
    }
    // isChecked counts only when the element carried a tick state. Any other name, such as a
    // variable, gives nothing, because the text is never run.
    const QString name = ReadName(t, i);
    if (name == QLatin1String("true") || name == QLatin1String("false"))
        return Json(name == QLatin1String("true"));
    if (name == QLatin1String("isChecked") && facts.ticked)
        return Json(*facts.ticked);
    return std::nullopt;
}

// A member's name at t[i], quoted or bare; empty when there is none.
QString ReadJsKey(const QString& t, qsizetype& i)
{
    // The caller has already checked that i < t.size().
    if (t.at(i) != u'\'' && t.at(i) != u'"')
        return ReadName(t, i);
    const auto quoted = ReadJsString(t, i);
    return quoted ? *quoted : QString();
}

// One member ("key: value") of an object literal at t[i], put into obj; false when it is not one.
bool ReadJsMember(const QString& t, qsizetype& i, const ClickFacts& facts, Json& obj)
{
    const QString key = ReadJsKey(t, i);
    SkipSpace(t, i);
    if (key.isEmpty() || i >= t.size() || t.at(i) != u':')
        return false;
    ++i;
    SkipSpace(t, i);
    const auto value = ReadJsValue(t, i, facts);
    if (!value)
        return false;
    // A repeated key overwrites the earlier one, so {id: 1, id: 2} gives id 2.
    obj[Utf16ToUtf8(key)] = *value;
    return true;
}

// The object literal of a postMessage call starting at t[i] ('{'), up to the call's closing parenthesis.
std::optional<Json> ReadJsObjectCall(const QString& t, qsizetype i, const ClickFacts& facts)
{
    if (i >= t.size() || t.at(i) != u'{')
        return std::nullopt;
    ++i;
    Json obj = Json::object();
    for (;;) {
        SkipSpace(t, i);
        if (i >= t.size())
            return std::nullopt;
        if (t.at(i) == u'}') {
            ++i;
            break;
        }
        if (!ReadJsMember(t, i, facts, obj))
            return std::nullopt;
        SkipSpace(t, i);
        // A trailing comma before '}' is accepted, because the loop then meets '}' and stops.
        if (i < t.size() && t.at(i) == u',')
            ++i;
        else if (i >= t.size() || t.at(i) != u'}')
            return std::nullopt;
    }
    // Only spaces may come between the object and ')', so postMessage({...}, x) is refused.
    SkipSpace(t, i);
    if (i >= t.size() || t.at(i) != u')')
        return std::nullopt;
    return obj;
}

// A posted value read into the call it stands for.
std::optional<PageCall> CallOfMessage(const Json& value)
{
    // Any exception the JSON library throws while reading ends in no call.
    try {
        if (!value.is_object())
            return std::nullopt;
        const auto cmd = value.find("command");
        if (cmd == value.end() || !cmd->is_string())
            return std::nullopt;
        // An unknown command gives nothing. The row says which argument the command takes and the
        // allowed range of its id.
        const PageCommandRow* row = FindWebCommand(cmd->get_ref<const std::string&>());
        if (!row)
            return std::nullopt;

        PageCall out;
        out.kind = row->kind;
        switch (row->webArg) {
        // A command without an argument ignores every other member.
        case PageArg::None: return out;
        case PageArg::Text: {
            const auto text = ReadString(value, row->member);
            if (!text)
                return std::nullopt;
            out.text = *text;
            return out;
        }
        // IdState needs both a boolean state and an id, so it breaks out to the id check below.
        case PageArg::IdState: {
            const auto state = value.find("state");
            if (state == value.end() || !state->is_boolean())
                return std::nullopt;
            out.state = state->get<bool>();
            break;
        }
        case PageArg::Id: break;
        }
        const auto id = ReadId(value);
        // The range is inclusive. With idMin 0 and idMax 5, an id of 6 or a missing id gives
        // nothing.
        if (!id || *id < row->idMin || *id > row->idMax)
            return std::nullopt;
        out.id = *id;
        return out;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

} // namespace

std::optional<PageCall> ParseWebMessage(const QString& json)
{
    try {
        // Malformed JSON makes parse throw, and the throw is caught here.
        return CallOfMessage(Json::parse(Utf16ToUtf8(json)));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

int ExternalDispatchId(const QString& name)
{
    const PageCommandRow* row = FindExternalCommand(name);
    // A name that is not in the table gets 101.
    return row ? row->dispatchId : 101;
}

std::optional<PageCall> ParseExternalCall(const QString& name, const QVariant& argument)
{
    const PageCommandRow* row = FindExternalCommand(name);
    if (!row)
        return std::nullopt;
    PageCall out;
    out.kind = row->kind;
    switch (row->externalArg) {
    case PageArg::None: return out;
    case PageArg::Text:
        // Only a string variant counts; a number is not turned into text.
        if (argument.typeId() != QMetaType::QString)
            return std::nullopt;
        out.text = argument.toString();
        return out;
    case PageArg::Id:
    case PageArg::IdState: {
        const QMetaType::Type type = static_cast<QMetaType::Type>(argument.typeId());
        // Only Int, LongLong and Double variants pass; a string of digits is refused. 4.7 becomes
        // id 4. The range is checked on the truncated double, so the int cast only ever sees a
        // value within idMin..idMax.
        if (type != QMetaType::Int && type != QMetaType::Double && type != QMetaType::LongLong)
            return std::nullopt;
        bool ok = false;
        const double v = std::trunc(argument.toDouble(&ok));
        if (!ok || !std::isfinite(v) || v < row->idMin || v > row->idMax)
            return std::nullopt;
        out.id = static_cast<int>(v);
        // An external call carries no state, so an IdState command from here sets flip and leaves
        // state false.
        out.flip = row->externalArg == PageArg::IdState;
        return out;
    }
    }
    return std::nullopt;
}

bool IsOpenableUrl(const QString& url)
{
    const QUrl parsed(url, QUrl::StrictMode);
    if (!parsed.isValid() || parsed.host().isEmpty())
        return false;
    const QString scheme = parsed.scheme().toLower();
    return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

bool IsOpenableAttachedPdf(const QString& path, const QString& filesFolder)
{
    const QFileInfo info(path);
    // A relative path is refused outright. The suffix test ignores case, so a.PDF passes, and the
    // file must also resolve inside filesFolder.
    return info.isAbsolute() && info.isFile() && info.suffix().compare(QLatin1String("pdf"), Qt::CaseInsensitive) == 0
           && InsideFolder(path, filesFolder);
}

QString SavableImageSource(const QString& src, const QString& assetsRoot)
{
    // A data: image URL comes back whole when it has the comma that separates its header from its
    // payload.
    if (src.startsWith(QLatin1String("data:image/"), Qt::CaseInsensitive))
        return src.contains(u',') ? src : QString();
    const QUrl url(src);
    QString path;
    if (url.scheme() == QLatin1String("https") && url.host() == QLatin1String("appassets"))
        path = ResolveAssetPath(assetsRoot, url.path(QUrl::FullyDecoded));
    else if (url.scheme() == QLatin1String("appassets"))
        path = ResolveAssetPath(assetsRoot, url.path(QUrl::FullyDecoded));
    else if (url.isLocalFile() && InsideFolder(url.toLocalFile(), assetsRoot))
        path = QFileInfo(url.toLocalFile()).canonicalFilePath();
    return path;
}

QString JsUnescaped(const QString& body)
{
    QString out;
    out.reserve(body.size());
    for (qsizetype i = 0; i < body.size(); ++i) {
        const QChar c = body.at(i);
        // A lone backslash at the end is kept as it is.
        if (c != u'\\' || i + 1 >= body.size()) {
            out += c;
            continue;
        }
        const QChar e = body.at(++i);
        // Exactly digits hex characters after the escape letter are read. When that fails only the
        // letter is kept, so \xZZ becomes xZZ, while \x41 gives the single character of code 0x41.
        auto hex = [&](int digits) {
            bool ok = false;
            const uint v = body.mid(i + 1, digits).toUInt(&ok, 16);
            if (ok && i + digits < body.size()) {
                out += QChar(char16_t(v));
                i += digits;
            } else {
                out += e;
            }
        };
        switch (e.unicode()) {
        case u'n': out += u'\n'; break;
        case u'r': out += u'\r'; break;
        case u't': out += u'\t'; break;
        case u'x': hex(2); break;
        case u'u': hex(4); break;
        default: out += e; // \\, \', \" and any other escaped character stand for themselves
        }
    }
    return out;
}

std::optional<PageCall> ParseClickedCommand(const QString& onclick, const ClickFacts& facts)
{
    // Spaces at either end are ignored; the anchored patterns below need the rest to be the whole
    // call.
    const QString text = onclick.trimmed();
    // The page's own controls that send a command.
    static const QRegularExpression card(QStringLiteral(R"(^onCardClick\((\d{1,10})\)$)"));
    static const QRegularExpression cardSettings(QStringLiteral(R"(^onCardClickSettings\(event,\s*(\d{1,10})\)$)"));
    for (const auto& [re, command] :
         {std::pair{&card, PageCommand::OnFacadeCard}, std::pair{&cardSettings, PageCommand::OnFacadeSettings}}) {
        const auto m = re->match(text);
        if (m.hasMatch())
            return CallOfMessage(Json{{"command", command}, {"id", m.captured(1).toLongLong()}});
    }
    if (text == QLatin1String("downloadImg(this)")) {
        // A save button without data-src gives nothing.
        if (facts.imageSrc.isEmpty())
            return std::nullopt;
        return CallOfMessage(Json{{"command", PageCommand::SaveImage}, {"src", Utf16ToUtf8(facts.imageSrc)}});
    }

    static const QString post = QStringLiteral("window.chrome.webview.postMessage(");
    static const QRegularExpression external(QStringLiteral(
        R"RX(window\.external\.([A-Za-z]+)\(\s*(?:(-?\d+(?:\.\d+)?)|'((?:[^'\\]|\\.)*)'|"((?:[^"\\]|\\.)*)")?\s*\))RX"));
    const qsizetype postAt = text.indexOf(post);
    const auto call = external.match(text);
    // When the text holds both a postMessage and a window.external call, whichever starts first is
    // read.
    if (postAt >= 0 && (!call.hasMatch() || postAt < call.capturedStart())) {
        qsizetype at = postAt + post.size();
        SkipSpace(text, at);
        // The object must start right after the opening parenthesis and any spaces.
        const auto message = ReadJsObjectCall(text, at, facts);
        return message ? CallOfMessage(*message) : std::nullopt;
    }
    if (!call.hasMatch())
        return std::nullopt;
    QVariant argument;
    // A number becomes a whole number when it fits, otherwise a double: 42 is an integer, 3.0 a
    // double. A quoted argument is unescaped. No argument leaves an invalid variant, which only
    // commands without an argument accept.
    if (call.capturedLength(2)) {
        bool ok = false;
        const qlonglong whole = call.captured(2).toLongLong(&ok);
        argument = ok ? QVariant(whole) : QVariant(call.captured(2).toDouble());
    } else if (call.capturedStart(3) >= 0) {
        argument = JsUnescaped(call.captured(3));
    } else if (call.capturedStart(4) >= 0) {
        argument = JsUnescaped(call.captured(4));
    }
    return ParseExternalCall(call.captured(1), argument);
}
