// The request editor's side panel in the web engine: its rows list the files, a click on a row (answered Yes)
// removes that file, and the add link reaches the file chooser.
#include "compose/dlg_query.h"
#include "compose/html_ctrl.h"
#include "compose/side_panel.h"
#include "core/database.h"
#include "core/settings_positions.h"
#include "core/settings_tree.h"
#include "web_test_support.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QWebEnginePage>
#include <QWebEngineView>

TEST(SidePanelPage, RowsListTheFilesAClickRemovesOneAndTheLinkAddsOne)
{
    QTemporaryDir dir;
    const QString dataPath = dir.filePath(QStringLiteral("data/"));
    QDir().mkpath(dataPath);
    SettingsTree settings(dir.filePath(QStringLiteral("params.dat")));
    ResetSettingsToDefaults(settings, 1765500000);
    Database db;
    ASSERT_TRUE(openOrCreateDatabase(db, dataPath + QStringLiteral("quillora.db")));
    const QString odd = QStringLiteral("/tmp/it's <odd> \"name\".png");
    settings.SetText(pos::kQueryAttachments, odd + QStringLiteral(";/tmp/отчёт.pdf"));

    std::vector<ModelEntry> selected;
    QueryEditorEnv env;
    env.settings = &settings;
    env.db = &db;
    env.dataPath = dataPath;
    env.assetsPath = dir.filePath(QStringLiteral("assets"));
    env.selectedModels = &selected;
    env.useWebEngine = true;
    env.message = [](QWidget*, const QString&) {};
    env.error = [](QWidget*, const QString&) {};
    env.hooks.chooseFile = [](QWidget*) { return QStringLiteral("/tmp/новый.png"); };
    DlgQuery dialog(std::move(env));
    QStringList asked;
    // The program's road for the panel's calls: a removal is asked first.
    QObject::connect(&dialog, &DlgQuery::panelCommand, &dialog, [&](const PageCall& call) {
        if (call.kind == PageCommandKind::AddFile) {
            dialog.AddFile();
        } else if (call.kind == PageCommandKind::DeleteFile) {
            asked.append(DeleteFileQuestion(call.text));
            dialog.RemoveAttachment(call.text);
        }
    });
    QWebEnginePage* page = dialog.Panel()->WebView()->page();
    QSignalSpy loaded(page, &QWebEnginePage::loadFinished);
    dialog.show();
    dialog.UpdatePanel();
    ASSERT_TRUE(WaitFor([&] {
        return EvalIn(page, QStringLiteral("document.body ? document.body.innerText : ''"))
            .toString()
            .contains(QStringLiteral("отчёт.pdf"));
    }));
    const QString text = EvalIn(page, QStringLiteral("document.body.innerText")).toString();
    EXPECT_TRUE(text.contains(QStringLiteral("it's <odd> \"name\".png"))) << qPrintable(text);
    EXPECT_EQ(EvalIn(page, QStringLiteral("String(document.querySelectorAll('tr[onclick]').length)")).toString(),
              QStringLiteral("2"));

    // Pages send commands only in answer to a real click.
    ASSERT_TRUE(ClickElement(dialog.Panel()->WebView(), QStringLiteral("tr[onclick]")));
    ASSERT_TRUE(WaitFor([&] { return settings.Text(pos::kQueryAttachments) == QStringLiteral("/tmp/отчёт.pdf"); }));
    EXPECT_EQ(asked, QStringList{DeleteFileQuestion(odd)});
    // The removal rebuilds the panel's page; a user clicks on the page that shows it. A click sent as soon as the
    // setting changed reached the page being replaced and was lost.
    ASSERT_TRUE(WaitFor([&] {
        return EvalIn(page, QStringLiteral("String(document.querySelectorAll('tr[onclick]').length)")).toString()
               == QStringLiteral("1");
    }));

    ASSERT_TRUE(ClickElement(dialog.Panel()->WebView(), QStringLiteral("a[onclick*=\"AddFile\"]")));
    ASSERT_TRUE(WaitFor(
        [&] { return settings.Text(pos::kQueryAttachments) == QStringLiteral("/tmp/отчёт.pdf;/tmp/новый.png"); }));
    ASSERT_TRUE(WaitFor([&] {
        return EvalIn(page, QStringLiteral("document.body.innerText")).toString().contains(QStringLiteral("новый.png"));
    }));
}
