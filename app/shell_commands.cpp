/*
 * Keeps one handler per shell command in a map and runs it on request. When a command has no
 * handler, the user gets a "not yet" message through NotifyUser instead. SetShellCommandHandler
 * fills or clears a slot, and RunShellCommand looks the slot up. NotYetMessage builds the fallback
 * text from the command's caption. The map has no lock, so the one-thread rule on handlers is what
 * keeps it consistent.
 */
#include "app/shell_commands.h"

#include "core/notifier.h"

#include <QString>

#include <map>
#include <mutex>

namespace {

// A function-local static is built on first use, so a handler set from another file's static
// initialisation still finds the map constructed.
std::map<ShellCommand, ShellCommandHandler>& Handlers()
{
    static std::map<ShellCommand, ShellCommandHandler> handlers;
    return handlers;
}

// The caption that starts the not-yet message. A value outside the listed enumerators falls past
// the switch to an empty string, which leaves only the fixed suffix.
QString CommandCaption(ShellCommand command)
{
    switch (command) {
    case ShellCommand::CardQuery: return QStringLiteral("Запрос по карточке примера");
    case ShellCommand::CardSettings: return QStringLiteral("Редактор карточек");
    case ShellCommand::QueryParameters: return QStringLiteral("Карточка запроса");
    case ShellCommand::QueriesColumns: return QStringLiteral("Настройка таблицы запросов");
    case ShellCommand::QueriesFilter: return QStringLiteral("Поиск и фильтр запросов");
    case ShellCommand::ModelCard: return QStringLiteral("Параметры модели ИИ");
    case ShellCommand::ModelColumns: return QStringLiteral("Настройка таблицы моделей");
    case ShellCommand::ModelsFilter: return QStringLiteral("Поиск и фильтр моделей");
    case ShellCommand::TopUp: return QStringLiteral("Пополнение баланса");
    case ShellCommand::BalanceSetup: return QStringLiteral("Настройка отображения баланса");
    case ShellCommand::SaveImage: return QStringLiteral("Сохранение изображения");
    case ShellCommand::PrintDone: return QStringLiteral("Печать");
    case ShellCommand::Export: return QStringLiteral("Экспорт");
    case ShellCommand::Print: return QStringLiteral("Печать");
    case ShellCommand::PageSetup: return QStringLiteral("Параметры страницы");
    case ShellCommand::About: return QStringLiteral("О программе");
    case ShellCommand::SelectModelColumns: return QStringLiteral("SelectModelColumns");
    case ShellCommand::AddFile: return QStringLiteral("Добавление файла");
    case ShellCommand::DeleteFile: return QStringLiteral("Удаление файла");
    case ShellCommand::OpenPromptsTree: return QStringLiteral("Выбор инструкции");
    case ShellCommand::Catalogue: return QStringLiteral("Каталог чатов");
    case ShellCommand::Query: return QStringLiteral("Запрос");
    case ShellCommand::QueryCollection: return QStringLiteral("Шаблоны пользовательских промптов");
    case ShellCommand::PromptCollection: return QStringLiteral("Системные промпты");
    case ShellCommand::FavouriteModels: return QStringLiteral("Избранные модели ИИ");
    }
    return {};
}

} // namespace

// Handlers are set and run on the UI thread only.
void SetShellCommandHandler(ShellCommand command, ShellCommandHandler handler)
{
    // An empty function erases the slot instead of being stored. HasShellCommandHandler and
    // RunShellCommand then treat the command as unhandled again.
    if (handler)
        Handlers()[command] = std::move(handler);
    else
        Handlers().erase(command);
}

bool HasShellCommandHandler(ShellCommand command)
{
    // Because empty functions are never stored, a count of one means a callable handler is there.
    return Handlers().count(command) != 0;
}

QString NotYetMessage(ShellCommand command)
{
    return CommandCaption(command) + QStringLiteral(": эта функция пока не реализована.");
}

void RunShellCommand(ShellCommand command, const ShellCommandArgs& args)
{
    const auto it = Handlers().find(command);
    if (it != Handlers().end()) {
        // The copy keeps the callable alive if it calls SetShellCommandHandler for its own
        // command, which would destroy the map's copy mid-call. The iterator is not touched after
        // the call.
        const ShellCommandHandler handler = it->second; // a handler may replace itself
        handler(args);
        return;
    }
    // Reached for every command without a slot, so unfinished commands still answer the user.
    NotifyUser(NotYetMessage(command));
}
