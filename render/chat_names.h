#pragma once
// Chat names by id as the journal shows them, read from chats.dat.

#include <QString>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

using ChatNames = std::unordered_map<std::int32_t, std::string>;

// The names of a chats.dat as read now; empty when it cannot be read.
ChatNames ReadChatNames(const QString& chatsFile);

// The names kept while the file's size and modification time stay the same: a catalogue of thousands of chats
// takes far longer to read than the journal's page to build. Safe to use from any thread.
class ChatNamesCache {
public:
    std::shared_ptr<const ChatNames> Names(const QString& chatsFile);

private:
    std::mutex mutex_;
    QString file_;
    std::int64_t size_ = -1;
    std::int64_t modifiedNs_ = 0;
    std::shared_ptr<const ChatNames> names_;
};
