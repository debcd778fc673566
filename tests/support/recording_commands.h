/*
 * Two AppCommands doubles for tests. RecordingCommands turns the listed commands into
 * RecordedCommand entries in seen, reaching the base only for the model ticks when
 * actOnModelChecks is set. ScriptedCommands keeps the program's behaviour, but lets a test answer
 * modal steps through std::function hooks and counts payments, registrations, queries and
 * catalogue reloads. Each has a static Factory whose lambda gives ownership to the application and
 * writes the new object's address into a pointer the test keeps.
 */
#pragma once
// A commands object that records what the pages and the main frame ask for instead of opening dialogs. Hand it
// to the application through AppOptions::makeCommands (see RecordingCommands::Factory).

#include "app/app_commands.h"
#include "app/application.h"
#include "compose/dlg_query.h"
#include "compose/dlg_tree_chats.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

// One recorded call. Fields a command does not use keep their defaults: id 0, empty text, null
// view.
struct RecordedCommand {
    QString name;
    std::int64_t id = 0;
    QString text;
    QWidget* view = nullptr;

    // Compares all four fields, the view by pointer identity, so a test can compare seen with an
    // expected list.
    bool operator==(const RecordedCommand& o) const
    {
        return name == o.name && id == o.id && text == o.text && view == o.view;
    }
};

class RecordingCommands : public AppCommands {
public:
    using AppCommands::AppCommands;

    // A factory for AppOptions that keeps a pointer to the double it made.
    static std::function<std::unique_ptr<AppCommands>(CVantorelApp&)> Factory(RecordingCommands*& made)
    {
        // Captures the caller's pointer by reference, so that variable must still exist when the
        // application calls the factory. It stays a non-owning alias, since the unique_ptr goes to
        // the application.
        return [&made](CVantorelApp& app) {
            auto commands = std::make_unique<RecordingCommands>(app);
            made = commands.get();
            return commands;
        };
    }

    // Appended in call order by Record.
    std::vector<RecordedCommand> seen;
    // The ticks also change the stored rows, for tests that look at what the page shows after a click.
    bool actOnModelChecks = false;

    // Commands without a view record a null view and put their number in id.
    void Query(std::int64_t cardId) override { Record("Query", nullptr, cardId); }
    void CardQuery(DocumentView* view, std::int64_t cardId) override { Record("CardQuery", view, cardId); }
    void CardSettings(DocumentView* view, std::int64_t cardId) override { Record("CardSettings", view, cardId); }
    void QueryCard(DocumentView* view, std::int64_t id) override { Record("QueryCard", view, id); }
    void QueriesColumns(DocumentView* view) override { Record("QueriesColumns", view); }
    void QueriesFilter(DocumentView* view) override { Record("QueriesFilter", view); }
    void ModelCard(DocumentView* view, std::int64_t id) override { Record("ModelCard", view, id); }
    void ModelColumns(DocumentView* view) override { Record("ModelColumns", view); }
    void ModelsFilter(DocumentView* view) override { Record("ModelsFilter", view); }
    void SelectModelColumns(DocumentView* view) override { Record("SelectModelColumns", view); }
    void ChangeModelCheck(DocumentView* view, std::int64_t id, bool included) override
    {
        // The text tells which way the tick went. Without actOnModelChecks the stored row is left
        // unchanged.
        Record("ChangeModelCheck", view, id, included ? QStringLiteral("on") : QStringLiteral("off"));
        if (actOnModelChecks)
            AppCommands::ChangeModelCheck(view, id, included);
    }
    void FlipModelCheck(DocumentView* view, std::int64_t id) override
    {
        Record("FlipModelCheck", view, id);
        if (actOnModelChecks)
            AppCommands::FlipModelCheck(view, id);
    }
    void TopUp(QWidget* parent) override { Record("TopUp", parent); }
    void BalanceSetup(DocumentView* view) override { Record("BalanceSetup", view); }
    void BalanceRefresh(DocumentView* view) override { Record("BalanceRefresh", view); }
    // The export format is kept as its integer value in id.
    void Export(DocumentView* view, ExportFormat format) override { Record("Export", view, static_cast<int>(format)); }
    void Print(DocumentView* view) override { Record("Print", view); }
    void PageSetup(DocumentView* view) override { Record("PageSetup", view); }
    // Commands with a string put it in text and leave id at 0, as DeleteFile below does too.
    void SaveImage(DocumentView* view, const QString& source) override { Record("SaveImage", view, 0, source); }
    void About() override { Record("About", nullptr); }
    void AddFile(QWidget* editor) override { Record("AddFile", editor); }
    void DeleteFile(QWidget* editor, const QString& path) override { Record("DeleteFile", editor, 0, path); }
    void OpenPromptsTree(QWidget* editor) override { Record("OpenPromptsTree", editor); }
    // The 32-bit chat id is widened into the 64-bit id field.
    void GoToChat(std::int32_t chatId) override { Record("GoToChat", nullptr, chatId); }
    void TemplateCollection() override { Record("TemplateCollection", nullptr); }
    void PromptCollection(int lastPromptId) override { Record("PromptCollection", nullptr, lastPromptId); }
    void FavouriteModels() override { Record("FavouriteModels", nullptr); }

private:
    // The view parameter is a QWidget*, so views and plain parent or editor widgets are stored in
    // the same field.
    void Record(const char* name, QWidget* view, std::int64_t id = 0, const QString& text = {})
    {
        seen.push_back(RecordedCommand{QString::fromLatin1(name), id, text, view});
    }
};

// A commands object whose modal steps a test scripts: the request editor, the model card's dialog, the Yes/No
// question, the top-up dialogs and the catalogue window. Everything else runs as in the program.
class ScriptedCommands : public AppCommands {
public:
    using AppCommands::AppCommands;

    static std::function<std::unique_ptr<AppCommands>(CVantorelApp&)> Factory(ScriptedCommands*& made)
    {
        return [&made](CVantorelApp& app) {
            auto commands = std::make_unique<ScriptedCommands>(app);
            made = commands.get();
            return commands;
        };
    }

    // Each hook, when set, replaces the base call. It is read at call time, so a test may set or
    // clear it between steps.
    std::function<int(DlgQuery&)> runEditor;
    std::function<int(DlgTreeChats&)> runChatTree;
    // Gets only the row id; the parent widget is not passed on.
    std::function<bool(std::int64_t modelRowId)> modelParameters;
    std::function<bool(const QString&)> ask;
    int queries = 0;
    int payments = 0;
    int registrations = 0;
    bool countQueriesOnly = false; // Query only counts, the editor does not open
    std::function<QWidget*(const DocumentPtr&)> createCatalogue; // unset: the catalogue is not built
    int catalogueReloads = 0;

    // Counted whether or not the editor then opens.
    void Query(std::int64_t cardId) override
    {
        ++queries;
        if (!countQueriesOnly)
            AppCommands::Query(cardId);
    }
    int RunRequestEditor(DlgQuery& dialog) override
    {
        return runEditor ? runEditor(dialog) : AppCommands::RunRequestEditor(dialog);
    }
    int RunChatTree(DlgTreeChats& dialog) override
    {
        return runChatTree ? runChatTree(dialog) : AppCommands::RunChatTree(dialog);
    }
    bool ModelParameters(std::int64_t modelRowId, QWidget* parent) override
    {
        return modelParameters ? modelParameters(modelRowId) : AppCommands::ModelParameters(modelRowId, parent);
    }
    bool Ask(QWidget* parent, const QString& text) override { return ask ? ask(text) : AppCommands::Ask(parent, text); }
    // Payment and RegisterAccount only count and never call the base.
    void Payment(QWidget*) override { ++payments; }
    void RegisterAccount(QWidget*) override { ++registrations; }
    QWidget* CreateCatalogueWindow(const DocumentPtr& doc) override
    {
        // The hook receives the document the window would be built for.
        return createCatalogue ? createCatalogue(doc) : AppCommands::CreateCatalogueWindow(doc);
    }
    // Only counts; no tree is reloaded.
    void ReloadCatalogueTree(QWidget*) override { ++catalogueReloads; }
};
