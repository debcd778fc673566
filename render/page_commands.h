#pragma once
// Commands through which pages call back into the program. A page gets the web-message form
// (window.chrome.webview.postMessage) when the web view is in use, else calls of window.external methods.
// Every text returned here is meant for a double-quoted onclick attribute and may be written into it as it is.

#include <QString>
#include <QStringView>

#include <span>
#include <string_view>

namespace PageCommand {
// Web-message commands.
inline constexpr char OnFacadeCard[] = "OnFacadeCard";
inline constexpr char OnFacadeSettings[] = "OnFacadeSettings";
inline constexpr char OnFacadeNewCard[] = "OnFacadeNewCard";
inline constexpr char OpenExternalBrowser[] = "OpenExternalBrowser";
inline constexpr char OpenBalance[] = "OpenBalance";
inline constexpr char SaveImage[] = "SaveImage";
inline constexpr char OpenAttachedPdf[] = "OpenAttachedPdf";
inline constexpr char OpenQueryDoc[] = "OpenQueryDoc";
inline constexpr char QueriesDialog[] = "QueriesDialog";
inline constexpr char QueryParameters[] = "QueryParameters";
inline constexpr char OpenModelCard[] = "OpenModelCard";
inline constexpr char ChangeCheckOnModel[] = "ChangeCheckOnModel";
inline constexpr char ModelsDialog[] = "ModelsDialog";
inline constexpr char OpenQueryByIdAswer[] = "OpenQueryByIdAswer";
inline constexpr char BalanceDialog[] = "BalanceDialog";
// window.external methods that have no web-message command of the same name.
inline constexpr char MakePayment[] = "MakePayment";
inline constexpr char BalanceUpdate[] = "BalanceUpdate";
inline constexpr char BalanceSetup[] = "BalanceSetup";
inline constexpr char SelectModelColumns[] = "SelectModelColumns";
inline constexpr char AddFile[] = "AddFile";
inline constexpr char DeleteFile[] = "DeleteFile";
inline constexpr char OpenPromptsTree[] = "OpenPromptsTree";
} // namespace PageCommand

enum class PageCommandKind {
    OnFacadeCard,
    OnFacadeSettings,
    OnFacadeNewCard,
    OpenExternalBrowser,
    OpenBalance,
    SaveImage,
    OpenAttachedPdf,
    OpenQueryDoc,
    QueriesDialog,
    QueryParameters,
    OpenModelCard,
    ChangeCheckOnModel,
    ModelsDialog,
    OpenQueryByIdAswer,
    BalanceDialog,
    // window.external only
    MakePayment,
    BalanceSetup,
    BalanceUpdate,
    SelectModelColumns,
    AddFile,
    DeleteFile,
    OpenPromptsTree,
};

// The kinds of page a command can come from: the document kinds 0 to 6 and the request editor's side panel.
enum PageKind : int {
    kPageExamples = 0,
    kPageQuery = 1,
    kPageJournal = 2,
    kPageCatalogue = 3,
    kPageModels = 4,
    kPageBalance = 5,
    kPageHelp = 6,
    kPageRequestPanel = 7,
};
constexpr unsigned PageBit(int kind) { return 1u << kind; }

// What a command carries besides its name.
enum class PageArg {
    None, // nothing (a web message's "id", when present, is not read)
    Id, // "id" / the external call's number
    IdState, // "id" and the boolean "state"; an external call has the id alone, and the state flips
    Text, // the string member named by the row / the external call's string
};

// One command of the protocol. The page writers take names from here, the parser reads messages and calls by
// it, and the program takes a command only from the kinds of page that offer it.
struct PageCommandRow {
    PageCommandKind kind;
    const char* webName; // "command" of the web message; nullptr: no web form
    const char* externalName; // the window.external method; nullptr: none
    int dispatchId; // the method's dispatch id (1 to 14); 0: none
    PageArg webArg;
    PageArg externalArg;
    const char* member; // the web message's string member for PageArg::Text
    int idMin; // accepted ids of the web form, inclusive
    int idMax;
    unsigned pages; // PageBit of every page kind that offers the command
};

std::span<const PageCommandRow> PageCommandTable();
const PageCommandRow& PageCommandRowOf(PageCommandKind kind);
// The row of a web message's "command" (exact, case-sensitive) or of a window.external method; null: unknown.
const PageCommandRow* FindWebCommand(std::string_view name);
const PageCommandRow* FindExternalCommand(QStringView name);
bool PageOffers(int pageKind, PageCommandKind kind);

// A call as the pages write it (a row with a web form): postMessage({command: '<name>'}) with "id" or with the
// row's string member.
QString WebMessageCall(PageCommandKind kind, int id);
QString WebMessageCall(PageCommandKind kind, const QString& text);

// window.chrome.webview.postMessage({command: '<name>', id: <id>}) or window.external.<name>(<id>).
// name must be one of the command names above.
QString JsCommand(const QString& name, int id, bool webView2);

// value as a single-quoted JavaScript string literal, escaped first for the script and then for the attribute,
// so that no character of value can end the string or the attribute.
QString JsStringForAttribute(QStringView value);

// The call texts the page builders write.
QString ChangeCheckOnModelScript(int id, bool webView2); // the tick cell's onclick
QString OpenQueryDocArrowScript(int id, bool webView2); // the arrow cell's onclick; the click stops there
QString BalanceDialogCall(int id, bool webView2); // 1 top up, 2 refresh, 3 settings
QString OpenQueryByIdAswerCall(const QString& answerId, bool webView2);
QString OpenExternalBrowserCall(const QString& url);
QString OpenAttachedPdfCall(const QString& path);
QString OpenBalanceCall();
QString FacadeCardClick(int id); // onCardClick(<id>), defined by the examples page
QString FacadeNewCardCall(); // the empty examples page's "new card" control
