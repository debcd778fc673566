#pragma once
// The environment of the collection and chat tree dialogs for tests: a temporary data folder with default
// settings, Yes/No questions and error messages recorded, and the add and rename dialogs filled in and closed
// as the test sets (typedName, typedType, accept) instead of being run.

#include "compose/dlg_add_rename.h"
#include "compose/dlg_tree_collections.h"
#include "core/settings_tree.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QRadioButton>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

template <typename Env = CollectionEnv> class ScriptedCollectionEnv : public testing::Test {
protected:
    // Call first in SetUp: the folder, the settings and the scripted questions and dialogs.
    void SetUpEnv()
    {
        ASSERT_TRUE(dir.isValid());
        env.dataPath = dir.path() + u'/';
        settings = std::make_unique<SettingsTree>(dir.path() + QStringLiteral("/params.dat"));
        ResetSettingsToDefaults(*settings);
        env.settings = settings.get();
        env.ask = [this](QWidget*, const QString& text) {
            questions << text;
            return answer;
        };
        env.error = [this](QWidget*, const QString& text) { errors << text; };
        env.runDialog = [this](QDialog& dialog) { return RunScripted(dialog); };
    }

    QTemporaryDir dir;
    std::unique_ptr<SettingsTree> settings;
    Env env;
    QStringList questions, errors;
    bool answer = true; // to every question
    bool accept = true; // OK (true) or Cancel in the add and rename dialogs
    QString typedName;
    int typedType = ElementTypeElement;
    // What the dialogs showed: how many ran, the add dialog's caption and nested-folder box, the rename
    // dialog's name and label.
    int dialogsRun = 0;
    QString addCaption;
    bool nestedOffered = false;
    QString renameShown, renameLabel;

private:
    int RunScripted(QDialog& dialog)
    {
        ++dialogsRun;
        if (auto* add = qobject_cast<DlgQueryAdd*>(&dialog)) {
            addCaption = add->windowTitle();
            add->NameEdit()->setText(typedName);
            add->FolderRadio()->click();
            nestedOffered = !add->NestedBox()->isHidden();
            if (nestedOffered)
                add->NestedBox()->setChecked(typedType == ElementTypeFolderNested);
            if (typedType == ElementTypeElement)
                add->ElementRadio()->click();
            if (!accept)
                return int(QDialog::Rejected);
            add->OnBnClickedOk();
            return add->result();
        }
        if (auto* edit = qobject_cast<DlgQueryEdit*>(&dialog)) {
            renameShown = edit->NameEdit()->text();
            renameLabel = edit->NameBox()->title();
            edit->NameEdit()->setText(typedName);
            if (!accept)
                return int(QDialog::Rejected);
            edit->OnBnClickedOk();
            return edit->result();
        }
        return int(QDialog::Rejected);
    }
};
