#include "platform/page_command.h"

#include "core/text_utils.h"
#include "platform/web_host.h"

#include <QDir>
#include <QFileInfo>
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
    return Utf8ToUtf16(it->get_ref<const std::string&>());
}

bool InsideFolder(const QString& file, const QString& folder)
{
    const QString root = QFileInfo(folder).canonicalFilePath();
    const QString path = QFileInfo(file).canonicalFilePath();
    return !root.isEmpty() && !path.isEmpty() && path.startsWith(root + u'/');
}

} // namespace

std::optional<PageCall> ParseWebMessage(const QString& json)
{
    try {
        const Json value = Json::parse(Utf16ToUtf8(json));
        if (!value.is_object())
            return std::nullopt;
        const auto cmd = value.find("command");
        if (cmd == value.end() || !cmd->is_string())
            return std::nullopt;
        const PageCommandRow* row = FindWebCommand(cmd->get_ref<const std::string&>());
        if (!row)
            return std::nullopt;

        PageCall out;
        out.kind = row->kind;
        switch (row->webArg) {
        case PageArg::None:
            return out;
        case PageArg::Text: {
            const auto text = ReadString(value, row->member);
            if (!text)
                return std::nullopt;
            out.text = *text;
            return out;
        }
        case PageArg::IdState: {
            const auto state = value.find("state");
            if (state == value.end() || !state->is_boolean())
                return std::nullopt;
            out.state = state->get<bool>();
            break;
        }
        case PageArg::Id:
            break;
        }
        const auto id = ReadId(value);
        if (!id || *id < row->idMin || *id > row->idMax)
            return std::nullopt;
        out.id = *id;
        return out;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<PageCall> ParseWebMessage(const QString& json, int pageKind)
{
    auto call = ParseWebMessage(json);
    if (call && !PageOffers(pageKind, call->kind))
        return std::nullopt;
    return call;
}

int ExternalDispatchId(const QString& name)
{
    const PageCommandRow* row = FindExternalCommand(name);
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
    case PageArg::None:
        return out;
    case PageArg::Text:
        if (argument.typeId() != QMetaType::QString)
            return std::nullopt;
        out.text = argument.toString();
        return out;
    case PageArg::Id:
    case PageArg::IdState: {
        const QMetaType::Type type = static_cast<QMetaType::Type>(argument.typeId());
        if (type != QMetaType::Int && type != QMetaType::Double && type != QMetaType::LongLong)
            return std::nullopt;
        bool ok = false;
        const double v = std::trunc(argument.toDouble(&ok));
        if (!ok || !std::isfinite(v) || v < row->idMin || v > row->idMax)
            return std::nullopt;
        out.id = static_cast<int>(v);
        return out;
    }
    }
    return std::nullopt;
}

std::optional<PageCall> ParseExternalCall(const QString& name, const QVariant& argument, int pageKind)
{
    auto call = ParseExternalCall(name, argument);
    if (call && !PageOffers(pageKind, call->kind))
        return std::nullopt;
    return call;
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
    return info.isAbsolute() && info.isFile() && info.suffix().compare(QLatin1String("pdf"), Qt::CaseInsensitive) == 0 &&
           InsideFolder(path, filesFolder);
}

QString SavableImageSource(const QString& src, const QString& assetsRoot)
{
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
