#pragma once
// Commands through which pages call back into the program. A page gets the web-message form
// (window.chrome.webview.postMessage) when the web view is in use, else calls of window.external methods.
// Every text returned here is meant for a double-quoted onclick attribute and may be written into it as it is.

#include <QString>
#include <QStringView>

namespace PageCommand {
// Web-message commands.
inline constexpr char OnFacadeCard[] = "OnFacadeCard";
inline constexpr char OnFacadeSettings[] = "OnFacadeSettings";
inline constexpr char OpenExternalBrowser[] = "OpenExternalBrowser";
inline constexpr char OpenBalance[] = "OpenBalance";
inline constexpr char SaveImage[] = "SaveImage";
inline constexpr char PrintDone[] = "PrintDone";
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
}  // namespace PageCommand

// window.chrome.webview.postMessage({command: '<name>', id: <id>}) or window.external.<name>(<id>).
// name must be one of the command names above.
QString JsCommand(const QString& name, int id, bool webView2);

// value as a single-quoted JavaScript string literal, escaped first for the script and then for the attribute,
// so that no character of value can end the string or the attribute.
QString JsStringForAttribute(QStringView value);

// The call texts the page builders write.
QString ChangeCheckOnModelScript(int id, bool webView2);   // the tick cell's onclick
QString OpenQueryDocArrowScript(int id, bool webView2);    // the arrow cell's onclick; the click stops there
QString BalanceDialogCall(int id, bool webView2);          // 1 top up, 2 refresh, 3 settings
QString OpenQueryByIdAswerCall(const QString& answerId, bool webView2);
QString OpenExternalBrowserCall(const QString& url);
QString OpenAttachedPdfCall(const QString& path);
QString OpenBalanceCall();
QString FacadeCardClick(int id);                           // onCardClick(<id>), defined by the examples page
