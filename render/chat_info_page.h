#pragma once
// The chat information page: the chat's name, the AI models taking part in it (and those excluded), and its
// system prompt from the prompt collection. Build gives the body of the catalogue pane (wrapped by the caller
// with SheetPageHtml for page kind 3); BuildPlainPage gives the complete small page of the chat tree dialog.

#include "core/tree_chats.h"

#include <QString>

#include <cstdint>

class Database;

// The head shared by the pages of the dialogs' HTML controls: no doctype, a style element, an opened body.
// Users append their content and close with "</body></html>".
const QString& PanelPageHeader();

class ChatInfoPage {
public:
    // Each style is the rest of a "<div " start tag: an attribute and the closing ">".
    static QString DefaultListStyle(); // 11pt
    static QString DefaultHeadingStyle(); // 12pt, bold
    static QString PlainListStyle(); // 9pt, the dialog page
    static QString PlainHeadingStyle(); // 10pt, bold

    // tree: the caller's copy of the chat catalogue, not owned. db: quillora.db for the model names (null
    // leaves the names empty). promptsFile: prompts.dat of the data folder.
    ChatInfoPage(const TreeChats* tree, Database* db, QString promptsFile, QString listStyle = DefaultListStyle(),
                 QString headingStyle = DefaultHeadingStyle());

    // An id that names no chat gives a short "not found" body.
    void Build(std::int32_t chatId, QString& html);
    // Switches to the plain styles, which stay in place afterwards. An id that names no chat gives the empty
    // dialog page.
    void BuildPlainPage(std::int32_t chatId, QString& html);
    // The model lists of the chat; the caller has opened a div with the heading style and closes it after.
    QString ModelsBlock(const TreeChats::Node& chat);

    const QString& ListStyle() const { return listStyle_; }
    const QString& HeadingStyle() const { return headingStyle_; }

private:
    TreeChats::NodePtr FindChat(std::int32_t chatId) const;
    // The prompt of prompts.dat whose id is the chat's number; false when there is none.
    bool FindPrompt(const TreeChats::Node& chat, QString& text) const;

    const TreeChats* tree_;
    Database* db_;
    QString promptsFile_;
    QString listStyle_;
    QString headingStyle_;
};
