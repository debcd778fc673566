#pragma once
// Chat names by id as the journal shows them, read from chats.dat.

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

using ChatNames = std::unordered_map<std::int32_t, std::string>;

// The names of a chats.dat as read now; empty when it cannot be read.
ChatNames ReadChatNames(const QString& chatsFile);

// The names kept while the file's bytes stay the same (their digest): a catalogue of thousands of chats takes far
// longer to parse than to hash. Safe to use from any thread.
class ChatNamesCache {
public:
    std::shared_ptr<const ChatNames> Names(const QString& chatsFile);

private:
    std::mutex mutex_;
    QString file_;
    QByteArray digest_; // of the bytes the names were read from
    std::shared_ptr<const ChatNames> names_;
};
