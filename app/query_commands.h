#pragma once
// The query commands of the main frame: the request editor followed by one new query window per selected
// model (menu command, model card, examples card), and the balance top-up, which needs a registered account.

#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

class CVantorelApp;
class DlgQuery;
class QWidget;
class SettingsTree;
struct CatalogueSelection;

struct QueryCommandHooks {
    // Runs the request editor modally; returns its result code. Tests drive the dialog here.
    std::function<int(DlgQuery& dialog)> runEditor;
    // The chat catalogue window's selected node, when that window is active.
    std::function<std::optional<CatalogueSelection>()> catalogueSelection;
    // Yes/No question; true for Yes.
    std::function<bool(QWidget* parent, const QString& text)> ask;
    // The top-up and registration dialogs; empty until they are built (the user is told so).
    std::function<void(QWidget* parent)> payment;
    std::function<void(QWidget* parent)> registerAccount;
};

// Process-wide; filled by the parts that own those dialogs, replaced by tests.
QueryCommandHooks& QueryHooks();

// Puts the three commands (Query, CardQuery, TopUp) on the shell command seam where they have no handler yet;
// parent owns the dialogs. Remove takes back only what Install put there.
void InstallQueryCommands(CVantorelApp& app, QWidget* parent);
void RemoveQueryCommands();

// The request editor with the card (0: none), then the query windows. Returns the number of windows opened.
int RunQueryCommand(CVantorelApp& app, std::uint64_t cardId, QWidget* parent);
void RunTopUpCommand(CVantorelApp& app, QWidget* parent);

// The account may top up: a stored password and the confirmed flag of section 0, group 0.
bool IsAccountConfirmed(const SettingsTree* settings);

inline const char* TopUpRegistrationQuestion()
{
    return "Операции пополнения счета должны быть связаны с email пользователя. Зарегистрировать ваш адрес "
           "электронной почты?";
}
