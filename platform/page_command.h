#pragma once
// Page commands as the program receives them: web messages (a posted JSON object with "command") and calls of
// window.external methods. Everything a page sends is untrusted: parsing refuses what it cannot read exactly,
// and the checks below decide which links, files and images a command may touch.

#include "render/page_commands.h"

#include <QString>
#include <QVariant>

#include <optional>

struct PageCall {
    PageCommandKind kind{};
    int id = 0; // "id", when the command has one
    bool state = false; // "state" of ChangeCheckOnModel
    QString text; // "url", "src", "data", "idanswer" or the external call's string argument
    bool flip = false; // ChangeCheckOnModel without a state (an external call): the stored tick flips

    bool operator==(const PageCall&) const = default;
};

// A web message: the JSON text of the posted value. Empty when it is not an object with a known "command" or
// when a member the command needs is missing, of the wrong type, or out of range. Whether the page that sent it
// offers the command is the dispatcher's to check (PageOffers).
std::optional<PageCall> ParseWebMessage(const QString& json);

// The window.external methods (dispatch ids 1 to 14: the ten of the older engine, then the journal's row
// parameters, its two header buttons, the models page's two buttons and its tick); any other name gives 101.
int ExternalDispatchId(const QString& name);
std::optional<PageCall> ParseExternalCall(const QString& name, const QVariant& argument);

// What the bridge reads off a clicked element besides its onclick text, from the data attributes the page
// builders write beside it: a tick cell's state before the click (data-tick; true: it was empty, the click ticks
// it) and the address of the picture a save button saves (data-src).
struct ClickFacts {
    std::optional<bool> ticked;
    QString imageSrc;
};

// The command an element's onclick text stands for, read as the page builders write it and never run, in one
// pass straight to the call: a window.chrome.webview.postMessage({...}) with literal members, a
// window.external.<name>(<literal>), or one of the page's own controls that sends a command (a card, its settings
// button, a picture's save button). Only the first call counts; anything else, and anything ParseWebMessage or
// ParseExternalCall would refuse, gives nothing.
std::optional<PageCall> ParseClickedCommand(const QString& onclick, const ClickFacts& facts);

// The value of a JavaScript string literal's body (pages escape quotes, backslashes and controls in it).
QString JsUnescaped(const QString& body);

// Only http and https links leave the program.
bool IsOpenableUrl(const QString& url);
// An attached PDF may be opened only when it is an existing .pdf file inside the attachments folder.
bool IsOpenableAttachedPdf(const QString& path, const QString& filesFolder);
// An image may be saved from a data: URL of an image type or from a file inside the assets folder (given as
// https://appassets/..., appassets://... or file:// address). Returns the file path for files, the URL itself for
// data URLs, empty when refused.
QString SavableImageSource(const QString& src, const QString& assetsRoot);
