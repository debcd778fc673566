#pragma once
// Everything the pages, the main frame and the request editor ask the program to do that opens a dialog or a
// window of its own. The application object owns one AppCommands; tests give it a double that records the
// calls. Each command is one virtual method, so adding a command or building one that was only announced
// touches one method.

#include "app/document.h"
#include "app/frame_commands.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <optional>

class AppCore;
class DlgQuery;
class DlgTreeChats;
class DocumentView;
class PrintFlow;
class QPrintDialog;
class QPrinter;
struct PaperOrder;
class QUrl;
class QWidget;
class TreeChats;
struct CatalogueSelection;

class AppCommands {
public:
    explicit AppCommands(AppCore& app);
    virtual ~AppCommands();
    AppCommands(const AppCommands&) = delete;
    AppCommands& operator=(const AppCommands&) = delete;

    // Queries: the request editor, then one query window per selected model (cardId 0: no examples card).
    virtual void Query(std::int64_t cardId);
    virtual void CardQuery(DocumentView* view, std::int64_t cardId);
    // The card editor on the card; cardId 0: on a new card.
    virtual void CardSettings(DocumentView* view, std::int64_t cardId);
    // Runs the request editor modally; returns its result code.
    virtual int RunRequestEditor(DlgQuery& dialog);

    // The query history.
    virtual void QueryCard(DocumentView* view, std::int64_t queryRowId);
    virtual void QueriesColumns(DocumentView* view);
    virtual void QueriesFilter(DocumentView* view);

    // The model catalogue.
    virtual void ModelCard(DocumentView* view, std::int64_t modelRowId);
    // The model parameters dialog with the choose flag; true on OK.
    virtual bool ModelParameters(std::int64_t modelRowId, QWidget* parent);
    virtual void ModelColumns(DocumentView* view);
    virtual void ModelsFilter(DocumentView* view);
    virtual void SelectModelColumns(DocumentView* view);
    // The tick of a model row: whether the model is among the user's own.
    virtual void ChangeModelCheck(DocumentView* view, std::int64_t modelRowId, bool included);
    // The same from a page that cannot turn its cell over itself (the light view): the stored tick flips and the
    // view's page is drawn again.
    virtual void FlipModelCheck(DocumentView* view, std::int64_t modelRowId);

    // The balance.
    virtual void TopUp(QWidget* parent);
    virtual void Payment(QWidget* parent);
    virtual void RegisterAccount(QWidget* parent);
    virtual void BalanceSetup(DocumentView* view);
    virtual void BalanceRefresh(DocumentView* view);

    // The active document.
    virtual void Export(DocumentView* view, ExportFormat format);
    // Export and print act on the view's document; in the catalogue window, on the query selected in its tree
    // (anything else selected: the user is told that only queries are printed).
    // Exports the record's page of the kind in the stored format.
    virtual void ExportPage(DocumentView* view, int kind, std::int64_t id);
    virtual void Print(DocumentView* view);
    virtual void PageSetup(DocumentView* view);
    virtual void SaveImage(DocumentView* view, const QString& source);
    // Opens an exported file with the desktop's program for it; says so, naming the file, when none opens it, and
    // keeps such a file for a few days.
    virtual void OpenFile(const QString& path);
    // Opens a web link with the desktop; says so when it cannot be opened.
    virtual void OpenLink(const QString& url);
    // Opens a query's attached file with the desktop's program for it; says so, naming the file, when none opens
    // it.
    virtual void OpenAttachment(const QString& path);
    // The desktop's opening of an address: false when no opener could be started; failed(why) follows later
    // when the opener reports a failure.
    virtual bool OpenWithDesktop(const QUrl& url, std::function<void(const QString& why)> failed);
    // A warning box with its own caption.
    virtual void ShowWarning(const QString& caption, const QString& text);
    // An error box (stop icon) with its own caption.
    virtual void ShowError(const QString& caption, const QString& text);
    // Where exported files go: kept at exit, unlike the temporary files. The first call of a run removes the
    // earlier runs' exports but those kept for the user.
    QString ExportFolder() const;
    // Runs the print dialog modally; returns its result code.
    virtual int RunPrintDialog(QPrintDialog& dialog);
    // What the accepted print dialog's printer orders: a print queue, or a file.
    virtual PaperOrder PaperOrderFor(const QPrinter& printer);
    // The save dialog for a file; empty when cancelled.
    virtual QString ChooseSaveFile(QWidget* parent, const QString& name, const QStringList& filters, int selected,
                                   const QString& suffix);

    virtual void About();

    // The request editor's side panel.
    virtual void AddFile(QWidget* editor);
    virtual void DeleteFile(QWidget* editor, const QString& path);
    virtual void OpenPromptsTree(QWidget* editor);
    // The request editor's choices: the chat (on the editor's catalogue copy), the models and a template.
    virtual std::optional<std::int32_t> ChooseChat(QWidget* owner, TreeChats& tree, std::int32_t preselected);
    virtual std::optional<QStringList> ChooseModels(QWidget* owner, const QStringList& current);
    virtual std::optional<QString> ChooseTemplate(QWidget* owner);
    // The query card's link to a chat: runs the chat tree on chats.dat; true with the chosen chat.
    virtual bool ChooseChatForQuery(QWidget* owner, std::int32_t& chatId, QString& chatName);
    // Runs the chat tree dialog modally; returns its result code.
    virtual int RunChatTree(DlgTreeChats& dialog);

    // The chat catalogue window.
    // Makes the window of the catalogue document (the host takes it); null when it cannot.
    virtual QWidget* CreateCatalogueWindow(const DocumentPtr& doc);
    virtual void ReloadCatalogueTree(QWidget* window);
    virtual void ActivateCatalogueWindow(QWidget* window);
    // The node selected in the active catalogue window, for the request editor.
    virtual std::optional<CatalogueSelection> ActiveCatalogueSelection();
    // Shows the catalogue at the chat node remembered by the query card.
    virtual void GoToChat(std::int32_t chatId);

    // The collections, browse mode.
    virtual void TemplateCollection();
    virtual void PromptCollection(int lastPromptId);
    virtual void FavouriteModels();

    // Yes/No question; true for Yes.
    virtual bool Ask(QWidget* parent, const QString& text);

protected:
    // The dialogs' parent: the view when it is still there, else the main window.
    QWidget* ParentFor(DocumentView* view) const;
    AppCore& App() const { return app_; }
    // The print and PDF flow of the view, made on first use.
    PrintFlow* PrintFlowOf(DocumentView* view);

private:
    AppCore& app_;
    QString lastSaveFolder_; // the save dialog opens where the user saved last
    mutable bool exportsSwept_ = false;
};
