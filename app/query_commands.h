#pragma once
// The query commands of the main frame: the request editor followed by one new query window per selected
// model (menu command, model card, examples card), and the balance top-up, which needs a registered account.
// The dialogs the editor opens come from the application's commands object, whose query and top-up commands
// are defined here.

#include <cstdint>

class AppCommands;
class AppCore;
class QWidget;

// The request editor with the card (0: none), then the query windows. Returns the number of windows opened.
int RunQueryCommand(AppCore& app, AppCommands& commands, std::uint64_t cardId, QWidget* parent);
void RunTopUpCommand(AppCore& app, AppCommands& commands, QWidget* parent);

inline const char* TopUpRegistrationQuestion()
{
    return "Операции пополнения счета должны быть связаны с email пользователя. Зарегистрировать ваш адрес "
           "электронной почты?";
}
