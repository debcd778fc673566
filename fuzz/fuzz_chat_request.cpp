// Feeds arbitrary texts to the request assembly: the query, model and instruction as typed, and a chat's stored
// requests and answers as read back from quillora.db (hostile: any bytes). A request that is built must be JSON
// the service can read, both as sent and as stored, and the stored one must give its query text back.
#include "core/notifier.h"
#include "core/query_request.h"
#include "service/chat_request.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace {

class Quiet : public Notifier {
public:
    void ShowMessage(const QString&) override { }
};

// The input split at NUL bytes.
std::vector<std::string> Pieces(const std::uint8_t* data, std::size_t size)
{
    std::vector<std::string> pieces(1);
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == 0)
            pieces.emplace_back();
        else
            pieces.back() += static_cast<char>(data[i]);
    }
    return pieces;
}

QString Text(const std::string& bytes) { return QString::fromUtf8(bytes.data(), qsizetype(bytes.size())); }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static Quiet quiet;
    SetNotifier(&quiet);
    if (size < 1)
        return 0;
    const std::uint8_t flags = data[0];
    std::vector<std::string> pieces = Pieces(data + 1, size - 1);
    pieces.resize(std::max<std::size_t>(pieces.size(), 4));

    QueryRequest request;
    request.text = Text(pieces[0]);
    request.model = Text(pieces[1]);
    request.systemPrompt = Text(pieces[2]);
    request.reasoningLevel = (flags & 7) - 1;
    request.maxTokens = (flags & 8) ? 1000 : 0;
    request.temperature = (flags & 16) ? 0.5 : 0.0;
    request.outputPrice = (flags & 32) ? 1.0 : 0.0;

    ChatRequestSources sources;
    sources.accountEmail = Text(pieces[3]);
    sources.accountPassword = QStringLiteral("p");
    sources.userIdentifier = QStringLiteral("u");
    sources.chatMode = (flags & 64) != 0;
    const std::vector<std::string> stored(pieces.begin() + 4, pieces.end());
    sources.loadHistoryRows = [&stored](std::int64_t, const std::string&, std::vector<ChatHistoryEntry>& rows) {
        rows.clear();
        // Pairs of a stored request and its stored answer, as the database reader turns them into turns.
        for (std::size_t i = 0; i < stored.size(); i += 2) {
            if (auto text = UserTextOfStoredRequest(stored[i]))
                rows.push_back({"user", std::move(*text), 1});
            if (i + 1 < stored.size()) {
                if (auto text = AnswerTextOfStoredResponse(stored[i + 1]))
                    rows.push_back({"assistant", std::move(*text), 1});
            }
        }
        return true;
    };

    std::string wire, storedRequest;
    if (!BuildChatRequest(request, 7, (flags & 128) ? 1 : 0, sources, wire, storedRequest))
        return 0;
    if (!nlohmann::json::accept(wire) || !nlohmann::json::accept(storedRequest))
        __builtin_trap();
    const auto back = UserTextOfStoredRequest(storedRequest);
    if (!back || *back != request.text.toStdString())
        __builtin_trap();
    return 0;
}
