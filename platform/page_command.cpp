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

struct Entry {
    const char* name;
    PageCommandKind kind;
};

// Matched in this order, case-sensitively.
constexpr Entry kWebCommands[] = {
    {"OnFacadeCard", PageCommandKind::OnFacadeCard},
    {"OnFacadeSettings", PageCommandKind::OnFacadeSettings},
    {"OpenExternalBrowser", PageCommandKind::OpenExternalBrowser},
    {"OpenBalance", PageCommandKind::OpenBalance},
    {"SaveImage", PageCommandKind::SaveImage},
    {"PrintDone", PageCommandKind::PrintDone},
    {"OpenAttachedPdf", PageCommandKind::OpenAttachedPdf},
    {"OpenQueryDoc", PageCommandKind::OpenQueryDoc},
    {"QueriesDialog", PageCommandKind::QueriesDialog},
    {"QueryParameters", PageCommandKind::QueryParameters},
    {"OpenModelCard", PageCommandKind::OpenModelCard},
    {"ChangeCheckOnModel", PageCommandKind::ChangeCheckOnModel},
    {"ModelsDialog", PageCommandKind::ModelsDialog},
    {"OpenQueryByIdAswer", PageCommandKind::OpenQueryByIdAswer},
    {"BalanceDialog", PageCommandKind::BalanceDialog},
};

constexpr const char* kExternalNames[] = {
    "OpenQueryDoc", "OpenModelCard", "MakePayment",  "BalanceSetup", "BalanceUpdate",
    "OpenQueryByIdAswer", "SelectModelColumns", "AddFile", "DeleteFile", "OpenPromptsTree",
};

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
        const std::string& name = cmd->get_ref<const std::string&>();
        const Entry* entry = nullptr;
        for (const Entry& e : kWebCommands) {
            if (name == e.name) {
                entry = &e;
                break;
            }
        }
        if (!entry)
            return std::nullopt;

        PageCall out;
        out.kind = entry->kind;
        switch (entry->kind) {
        case PageCommandKind::OpenBalance:
        case PageCommandKind::PrintDone:
            return out;
        case PageCommandKind::OpenExternalBrowser:
        case PageCommandKind::SaveImage:
        case PageCommandKind::OpenAttachedPdf:
        case PageCommandKind::OpenQueryByIdAswer: {
            const char* member = entry->kind == PageCommandKind::OpenExternalBrowser ? "url"
                                 : entry->kind == PageCommandKind::SaveImage         ? "src"
                                 : entry->kind == PageCommandKind::OpenAttachedPdf   ? "data"
                                                                                     : "idanswer";
            const auto text = ReadString(value, member);
            if (!text)
                return std::nullopt;
            out.text = *text;
            return out;
        }
        case PageCommandKind::ChangeCheckOnModel: {
            const auto id = ReadId(value);
            const auto state = value.find("state");
            if (!id || state == value.end() || !state->is_boolean())
                return std::nullopt;
            out.id = *id;
            out.state = state->get<bool>();
            return out;
        }
        default: {
            const auto id = ReadId(value);
            if (!id)
                return std::nullopt;
            out.id = *id;
            const bool dialog = entry->kind == PageCommandKind::QueriesDialog ||
                                entry->kind == PageCommandKind::ModelsDialog;
            if (dialog && out.id != 1 && out.id != 2)
                return std::nullopt;
            if (entry->kind == PageCommandKind::BalanceDialog && (out.id < 1 || out.id > 3))
                return std::nullopt;
            return out;
        }
        }
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

int ExternalDispatchId(const QString& name)
{
    for (int i = 0; i < 10; ++i) {
        if (name == QLatin1String(kExternalNames[i]))
            return i + 1;
    }
    return 101;
}

std::optional<PageCall> ParseExternalCall(const QString& name, const QVariant& argument)
{
    PageCall out;
    auto readId = [&]() -> bool {
        bool ok = false;
        const QMetaType::Type type = static_cast<QMetaType::Type>(argument.typeId());
        if (type != QMetaType::Int && type != QMetaType::Double && type != QMetaType::LongLong)
            return false;
        const double v = std::trunc(argument.toDouble(&ok));
        if (!ok || !std::isfinite(v) || v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max())
            return false;
        out.id = static_cast<int>(v);
        return true;
    };
    switch (ExternalDispatchId(name)) {
    case 1:
        out.kind = PageCommandKind::OpenQueryDoc;
        return readId() ? std::optional(out) : std::nullopt;
    case 2:
        out.kind = PageCommandKind::OpenModelCard;
        return readId() ? std::optional(out) : std::nullopt;
    case 3:
        out.kind = PageCommandKind::MakePayment;
        return out;
    case 4:
        out.kind = PageCommandKind::BalanceSetup;
        return out;
    case 5:
        out.kind = PageCommandKind::BalanceUpdate;
        return out;
    case 6:
        if (argument.typeId() != QMetaType::QString)
            return std::nullopt;
        out.kind = PageCommandKind::OpenQueryByIdAswer;
        out.text = argument.toString();
        return out;
    case 7:
        out.kind = PageCommandKind::SelectModelColumns;
        return out;
    case 8:
        out.kind = PageCommandKind::AddFile;
        return out;
    case 9:
        if (argument.typeId() != QMetaType::QString)
            return std::nullopt;
        out.kind = PageCommandKind::DeleteFile;
        out.text = argument.toString();
        return out;
    case 10:
        out.kind = PageCommandKind::OpenPromptsTree;
        return out;
    default:
        return std::nullopt;
    }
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
