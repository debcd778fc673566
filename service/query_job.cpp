#include "service/query_job.h"

#include "core/app_folders.h"
#include "core/chats_file.h"
#include "core/db_connection.h"
#include "core/model_names.h"
#include "core/notifier.h"
#include "core/settings_tree.h"
#include "core/text_utils.h"
#include "core/tree_chats.h"
#include "core/tree_file_lock.h"
#include "service/answer.h"
#include "service/chat_request.h"
#include "service/service_session.h"
#include "service/stored_query.h"

#include <algorithm>
#include <atomic>
#include <deque>
#include <exception>
#include <limits>
#include <mutex>
#include <string_view>

namespace {

constexpr qsizetype kTitleLimit = 80;
constexpr qsizetype kTitleCut = 75;
constexpr qsizetype kErrorFragmentLength = 348;

// The block shown when a query could not even be assembled (an attachment could not be read): nothing was sent.
QString RequestNotSentHtml(const QString& reason)
{
    return QStringLiteral("<div style=\"padding:14px;background:#fef2f2;border:1px solid #fecaca;border-radius:8px;"
                          "font-family:'Segoe UI';font-size:10pt;line-height:1.6em;color:#7f1d1d;\">"
                          "<b>Запрос не отправлен.</b><br>")
           + HtmlEscape(reason) + QStringLiteral("</div>");
}

// A notice above an answer that reached the program but could not be kept as it should.
QString NoticeHtml(const QString& text)
{
    return QStringLiteral("<div style=\"padding:10px 14px;margin-bottom:10px;background:#fffbeb;border:1px solid "
                          "#fcd34d;border-radius:8px;font-family:'Segoe UI';font-size:10pt;color:#78350f;\">")
           + HtmlEscape(text) + QStringLiteral("</div>");
}

// The page of the row held in job.row.
QString RenderRow(const QueryContext& ctx, QueryJob& job)
{
    job.chatId = job.row.idchat;
    ParseStoredRequest(ctx, job);
    ParseStoredResponse(ctx, job);
    QString html = RenderReasoning(ctx, job);
    html += QStringLiteral("<br><br>");
    html += RenderAnswer(ctx, job);
    return html;
}

QString StoredRoad(const QueryContext& ctx, QueryJob& job)
{
    // A row that is gone (a damaged database set aside, a row deleted meanwhile) is said on the page itself.
    if (!ctx.database || FindRecordById(*ctx.database, job.recordId, job.row) != RecordLookup::Found)
        return NoticeHtml(QStringLiteral("Этот запрос не найден в базе данных: его запись удалена или база данных "
                                         "была заменена."));
    return RenderRow(ctx, job);
}

// The model node of the query's model under its chat, added when the chat has none; 0 without a chat node.
std::int32_t FindOrAddModelNode(TreeChats& tree, std::int32_t chatId, const QString& modelCode)
{
    const TreeChats::NodePtr chat = chatId != 0 ? tree.FindById(chatId) : nullptr;
    if (chat && chat->kind == NodeKind::Chat) {
        for (const TreeChats::NodePtr& child : chat->children) {
            if (child && child->kind == NodeKind::Model && child->name == modelCode)
                return child->id;
        }
    }
    return AddModelNode(tree, chatId, modelCode, 0, QString(), QString());
}

// Whether the user is yet to be told about this send: the requests of one send to several models share one box.
bool FirstToTell(std::uint64_t sendId)
{
    if (sendId == 0)
        return true;
    static std::mutex mutex;
    static std::deque<std::uint64_t> told; // the last sends told about: a send's jobs finish close together
    const std::lock_guard<std::mutex> lock(mutex);
    if (std::find(told.begin(), told.end(), sendId) != told.end())
        return false;
    told.push_back(sendId);
    if (told.size() > 256)
        told.pop_front();
    return true;
}

// Stores the row and files it in chats.dat under the file's lock, so that jobs finishing together keep each
// other's nodes. The row id comes back, or 0 when the insert failed (then chats.dat is left as it was). filed
// tells whether a query in a chat reached chats.dat.
std::int64_t StoreAndFile(const QueryContext& ctx, QueryJob& job, const QString& modelCode, const QString& title,
                          bool& filed)
{
    std::int64_t newId = 0;
    bool insertTried = false;
    filed = job.chatId == 0;
    const QString chatsFile = ctx.ChatsFile();

    auto insertRow = [&](TreeChats* tree, std::int32_t queryNodeId) {
        insertTried = true;
        job.row.idnode = queryNodeId;
        job.row.idchat = job.chatId;
        newId = insertRecord(*ctx.database, job.row);
        if (newId < 1)
            return false;
        if (tree && queryNodeId != 0) {
            if (const TreeChats::NodePtr node = tree->FindById(queryNodeId))
                node->number = static_cast<std::int32_t>(newId);
        }
        return true;
    };

    if (!chatsFile.isEmpty()) {
        const TreeChange change = ChangeChatsFile(chatsFile, ctx.database, [&](TreeChats& tree) {
            job.modelNodeId = FindOrAddModelNode(tree, job.chatId, modelCode);
            std::int32_t queryNodeId = 0;
            if (job.modelNodeId != 0 && job.modelNodeId != 1)
                queryNodeId = AddQueryNode(tree, job.modelNodeId, title, 0, QString(), QString());
            return insertRow(&tree, queryNodeId);
        });
        filed = filed || change == TreeChange::Saved;
        // The nodes the row names were not written: it is kept outside any chat, as when chats.dat cannot be read,
        // so that no row names a node chats.dat lacks.
        if (change != TreeChange::Saved && newId > 0 && (job.row.idnode != 0 || job.row.idchat != 0)) {
            updateQueryRec4Idchat(*ctx.database, newId, 0, 0);
            job.row.idnode = 0;
            job.row.idchat = 0;
            job.modelNodeId = 0;
        }
    }
    // chats.dat could not be read (or there is no data folder): the query is still kept, outside any node.
    if (!insertTried) {
        job.modelNodeId = 0;
        insertRow(nullptr, 0);
    }
    return newId;
}

QString NewQueryRoad(const QueryContext& ctx, QueryJob& job)
{
    QueryJobDocument& doc = *job.document;
    const QueryRequest request = doc.request;
    // Chat mode is read once, when the query starts: the history sent and the chat filed in agree.
    const ChatRequestSources sources
        = ChatRequestSourcesFrom(ctx.settings, ctx.database, ctx.ChatsFile(), ctx.clientId);
    job.chatId = sources.chatMode ? request.chatId : 0;

    // Checked before anything is sent: a paid answer must never arrive with nowhere to keep it.
    if (!ctx.database || !ctx.database->isOpen()) {
        NotifyUser(QStringLiteral("cdb == nullptr"));
        return {};
    }

    job.row.query.clear();
    std::string wireBody;
    QString assemblyError;
    if (!BuildChatRequest(request, job.chatId, doc.paidModel, sources, wireBody, job.row.query, &assemblyError))
        return RequestNotSentHtml(assemblyError);

    RouterAnswer answer;
    if (ctx.session) {
        HttpResult sent = ctx.session->PostRouter(wireBody, ctx.stop);
        if (ctx.stop && ctx.stop->load())
            return {}; // its window is gone: nobody waits for the page
        answer = ClassifyAnswer(std::move(sent));
    } else {
        answer = ClassifyAnswer(0, std::string_view(), "Нет соединения с сервисом");
    }

    if (answer.status != AnswerStatus::Ok || !answer.completion) {
        const QString displayName
            = ctx.modelNames ? ModelDisplayName(*ctx.modelNames, Utf16ToUtf8(request.model)) : QString();
        return BuildErrorPage(answer, request.model, ErrorPageFragment(request.text), displayName);
    }

    const ChatCompletion& completion = *answer.completion;
    job.row.response_id = completion.id;
    job.row.created = completion.created;
    job.row.response_edited = completion.content;
    job.row.prompt_tokens = completion.prompt_tokens;
    job.row.completion_tokens = completion.completion_tokens;
    job.row.finish_reason = completion.finish_reason;
    job.row.model_code = Utf16ToUtf8(request.model);
    job.row.model_name = Utf16ToUtf8(request.modelName);
    job.row.model_prename = Utf16ToUtf8(request.modelPrename);
    job.row.name = Utf16ToUtf8(request.text);
    job.row.query_edited = job.row.name;
    job.row.query = CutHiddenPromptBlock(std::move(job.row.query));
    job.row.response = completion.raw_json.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);

    bool filed = false;
    const std::int64_t newId = StoreAndFile(ctx, job, request.model, QueryNodeTitle(request.text), filed);
    if (newId < 1) {
        // The answer arrived (and may have been paid for): it is shown from memory even though it is not kept.
        NotifyUser(QStringLiteral("Ошибка добавления записи."));
        job.row.idnode = 0;
        return NoticeHtml(QStringLiteral("Ответ не сохранён в базе данных: после закрытия окна его нельзя будет "
                                         "открыть снова."))
               + RenderRow(ctx, job);
    }
    job.recordId = newId;
    doc.recordId = newId;
    if (!filed && FirstToTell(job.document->request.sendId)) {
        NotifyUser(QStringLiteral("Ответ сохранён, но не добавлен в чат: не удалось записать файл ") + ctx.ChatsFile()
                   + u'.');
    }
    return StoredRoad(ctx, job);
}

} // namespace

std::uint64_t NewSendId()
{
    static std::atomic<std::uint64_t> last{0};
    return ++last;
}

QueryJobResult RunQueryJob(const QueryContext& ctx, QueryJob& job)
{
    QueryJobResult result;
    try {
        if (job.recordId > 0)
            result.html = StoredRoad(ctx, job);
        else if (job.recordId == 0 && job.document)
            result.html = NewQueryRoad(ctx, job);
    } catch (const std::exception& e) {
        // A renderer failure must not take the worker thread down; what was stored stays stored.
        NotifyUser(QString::fromUtf8(e.what()));
        result.html.clear();
    }
    result.recordId = job.recordId > 0 ? job.recordId : 0;
    return result;
}

QString CutUtf16(const QString& text, qsizetype maxUnits)
{
    if (text.size() <= maxUnits)
        return text;
    qsizetype cut = maxUnits < 0 ? 0 : maxUnits;
    if (cut > 0 && text.at(cut - 1).isHighSurrogate() && text.at(cut).isLowSurrogate())
        --cut;
    return text.left(cut);
}

QString QueryNodeTitle(const QString& queryText)
{
    if (queryText.size() <= kTitleLimit)
        return queryText;
    return CutUtf16(queryText, kTitleCut) + QStringLiteral("...");
}

QString ErrorPageFragment(const QString& queryText) { return CutUtf16(queryText, kErrorFragmentLength); }

std::string CutHiddenPromptBlock(std::string requestJson)
{
    const std::string_view start = kHiddenBlockStart;
    const std::string_view end = kHiddenBlockEnd;
    if (requestJson.size() < 17)
        return requestJson;
    const std::size_t from = requestJson.find(start);
    if (from == std::string::npos)
        return requestJson;
    const std::size_t to = requestJson.find(end, from + start.size());
    if (to == std::string::npos)
        return requestJson;
    requestJson.erase(from, to + end.size() - from);
    return requestJson;
}
