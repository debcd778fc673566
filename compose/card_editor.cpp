#include "compose/card_editor.h"

#include "compose/marker_edit.h"

CardEditorHooks MarkerCardEditorHooks(const CollectionEnv& env)
{
    CardEditorHooks hooks;
    hooks.makeEditor = [](QWidget* parent) -> QTextEdit* { return new CMyRichEditCtrl(parent); };
    hooks.openTemplates = [env](QWidget* owner) {
        // Insert mode; the choice is not used here, the button serves to look templates up and keep them.
        DlgTreeQueries dialog(env, CollectionChoose, owner);
        dialog.exec();
    };
    hooks.openPrompts = [env](QWidget* owner) { ShowPromptCollection(owner, env, LastPromptId(env.settings)); };
    return hooks;
}

int RunCardEditor(QWidget* owner, const QString& databasePath, std::int64_t cardId, const CollectionEnv& env)
{
    DlgFacadeCardData dialog(databasePath, cardId, MarkerCardEditorHooks(env), owner);
    if (cardId <= 0)
        dialog.StartNewCard();
    return dialog.exec();
}
