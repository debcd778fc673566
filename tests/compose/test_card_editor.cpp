/*
 * Checks the card editor dialog against one card stored in a fresh assets database. Its query and
 * prompt texts must be marker editors, and its two buttons must open the template and prompt
 * collections in choose and browse modes. An edited query must reach the store even when the
 * dialog is left with Cancel. SetUp writes the card and keeps its path and id. ExpectCollection
 * must be armed before the click that opens a modal, because its timer fires only inside that
 * modal's event loop.
 */
#include "compose/card_editor.h"

#include "compose/marker_edit.h"
#include "core/settings_tree.h"
#include "support/scripted_collection_env.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <memory>

namespace {

class CardEditorRunTest : public ScriptedCollectionEnv<> {
protected:
    void SetUp() override
    {
        SetUpEnv();
        path = dir.path() + QStringLiteral("/assets/assets.db");
        CardStore store;
        ASSERT_TRUE(store.Open(path));
        ASSERT_TRUE(store.EnsureSchema());
        FacadeCardData card;
        card.pos = 1;
        card.caption = QStringLiteral("Карточка");
        card.query = QStringLiteral("Переведи [*текст*]");
        ASSERT_TRUE(store.Save(card));
        // The id is read only after Save, and the dialog is then opened on it.
        id = card.id;
    }

    // Which collection dialog came up, and in which mode; it is closed at once.
    void ExpectCollection(bool templates, int mode)
    {
        // A zero-delay timer runs once the modal's own event loop starts, so the checks see the
        // dialog the click opened, and reject() lets the click return.
        QTimer::singleShot(0, [this, templates, mode] {
            auto* modal = qobject_cast<DlgTreeCollection*>(QApplication::activeModalWidget());
            ASSERT_TRUE(modal);
            EXPECT_EQ(modal->IsTemplates(), templates);
            EXPECT_EQ(modal->Mode(), mode);
            ++collectionsSeen;
            modal->reject();
        });
    }

    QString path;
    std::int64_t id = 0;
    int collectionsSeen = 0;
};

TEST_F(CardEditorRunTest, TextsAreMarkerEditorsAndTheButtonsOpenTheCollections)
{
    DlgFacadeCardData dlg(path, id, MarkerCardEditorHooks(env));
    ASSERT_TRUE(qobject_cast<CMyRichEditCtrl*>(dlg.queryEdit));
    ASSERT_TRUE(qobject_cast<CMyRichEditCtrl*>(dlg.promptEdit));
    EXPECT_EQ(dlg.queryEdit->toPlainText(), QStringLiteral("Переведи [*текст*]"));

    // Each expectation is set just before its click, since each click blocks until the collection
    // it opens is closed.
    ExpectCollection(true, CollectionChoose);
    dlg.templatesButton->click();
    ExpectCollection(false, CollectionBrowse);
    dlg.promptsButton->click();
    // Both clicks have returned, so both timers have run by now.
    EXPECT_EQ(collectionsSeen, 2);

    dlg.queryEdit->setPlainText(QStringLiteral("Переведи [*текст*] на [*язык*]"));
    // Cancel still leaves the edited query in the store, as the reload below shows.
    dlg.cancelButton->click();
    CardStore store;
    ASSERT_TRUE(store.Open(path));
    FacadeCardData stored;
    ASSERT_TRUE(store.Load(id, stored));
    EXPECT_EQ(stored.query, QStringLiteral("Переведи [*текст*] на [*язык*]"));
}

} // namespace
