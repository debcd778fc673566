/*
 * Checks the HTML of the compose side panel, the attachment kind words and support warnings, and
 * the attachment file chooser. BuildPanelHtml takes a semicolon-separated attachment list, the
 * instruction, the models and the number passed to OpenPromptsTree, and the tests look for fixed
 * fragments in its output. DeleteFileArguments reads each file row's script back the way a browser
 * would, so escaping is checked by round trip: every path must come back unchanged. The chooser
 * tests point HOME and the configuration folder at a temporary folder to see where the dialog
 * opens.
 */
#include "compose/side_panel.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QTemporaryDir>
#include <QRegularExpression>

#include <memory>

namespace {

// A model with only a name and its comma-separated input modalities.
ModelEntry Model(const char* name, const char* modalities)
{
    ModelEntry m;
    m.name = QString::fromUtf8(name);
    m.inputModalities = QString::fromUtf8(modalities);
    return m;
}

// The argument of the DeleteFile call of every file row, read back as a browser would: the attribute's entities
// decoded, then the JavaScript string literal.
QStringList DeleteFileArguments(const QString& html)
{
    // The attribute value may hold no raw quote or angle bracket, so a row whose escaping let one
    // through is not matched and the result list comes up short.
    static const QRegularExpression row(QStringLiteral("<tr onclick=\"([^\"<>]*)\""));
    // Accepts only this exact script shape. The captured literal is a run of characters other than
    // quote or backslash, or backslash pairs.
    static const QRegularExpression call(
        QStringLiteral(R"(^var res = window\.external\.DeleteFile\('((?:[^'\\]|\\.)*)'\); return false;$)"));
    QStringList out;
    for (auto it = row.globalMatch(html); it.hasNext();) {
        QString script = it.next().captured(1);
        // "&amp;" is decoded last, so an encoded "&amp;lt;" becomes the text "&lt;" rather than
        // "<".
        script.replace(QStringLiteral("&quot;"), QStringLiteral("\""))
            .replace(QStringLiteral("&apos;"), QStringLiteral("'"))
            .replace(QStringLiteral("&lt;"), QStringLiteral("<"))
            .replace(QStringLiteral("&gt;"), QStringLiteral(">"))
            .replace(QStringLiteral("&amp;"), QStringLiteral("&"));
        const auto m = call.match(script);
        if (!m.hasMatch()) {
            // A script of any other shape is kept in a visible form, so the list comparison fails
            // and shows it.
            out.append(QStringLiteral("<unparsed: %1>").arg(script));
            continue;
        }
        const QString literal = m.captured(1);
        QString value;
        for (qsizetype i = 0; i < literal.size(); ++i) {
            if (literal.at(i) != u'\\') {
                value += literal.at(i);
            } else if (literal.at(i + 1) == u'u') {
                value += QChar(static_cast<char16_t>(literal.mid(i + 2, 4).toUShort(nullptr, 16)));
                i += 5;
            } else {
                value += literal.at(++i);
            }
        }
        out.append(value);
    }
    return out;
}

} // namespace

TEST(SidePanel, PageRowsForAttachmentsAndInstruction)
{
    // Eleven paths, so row ids run up to index 10 and no further.
    QStringList eleven;
    for (int i = 0; i < 11; ++i)
        eleven.append(QStringLiteral("/home/u/f%1.png").arg(i));
    const std::vector<ModelEntry> twoWithoutFiles = {Model("Alpha", "text,image"), Model("Beta", "text")};
    // A path holding an apostrophe, a tag, double quotes, an ampersand, a backslash and a line
    // break.
    const QString hostile = QStringLiteral("/home/u/it's <i>\"x\" & \\odd\nname.txt");

    // Each case lists fragments that must and must not appear. They show the instruction escaped
    // with its CRLF turned into "<br>", a dark-blue note when models read only a PDF's text, a
    // dark-red row naming just the models that lack an image kind, and no warning at all when
    // there are no models.
    struct Case {
        const char* name;
        QString attachments;
        QString instruction;
        std::vector<ModelEntry> models;
        QStringList present;
        QStringList absent;
    } cases[] = {
        {"no files",
         {},
         QStringLiteral("[нет]"),
         {},
         {QStringLiteral("#3a3c3d;white-space:nowrap;padding-bottom:4px;\">[нет]</td></tr>"),
          QStringLiteral("window.external.AddFile('some parameter')")},
         {QStringLiteral("DeleteFile")}},
        {"eleven files",
         eleven.join(u';'),
         QStringLiteral("[нет]"),
         {},
         {QStringLiteral("id=\"img09\""), QStringLiteral("id=\"img010\""), QStringLiteral("f10.png<span")},
         {QStringLiteral("id=\"img011\""), QStringLiteral(">[нет]</td></tr><tr onclick")}},
        {"instruction escaped",
         {},
         QStringLiteral("a<b> & 'c'\r\nвторая \"строка\""),
         {},
         {QStringLiteral("a&lt;b&gt; &amp; &apos;c&apos;<br>вторая &quot;строка&quot;</td></tr>")},
         {QStringLiteral("a<b>"), QStringLiteral("\r")}},
        {"pdf, two models without files",
         QStringLiteral("/d/doc.pdf"),
         QStringLiteral("[нет]"),
         twoWithoutFiles,
         {QStringLiteral("color:darkblue;\">модели <b>Alpha, Beta</b> обрабатывают в документе PDF только "
                         "текст</td></tr><tr style=\"font-size:6px;\"><td colspan=\"3\">&nbsp;</tr>")},
         {QStringLiteral("darkred")}},
        {"image, one model without images",
         QStringLiteral("/d/pic.JPG"),
         QStringLiteral("[нет]"),
         twoWithoutFiles,
         {QStringLiteral("color:darkred;\">модель <b>Beta</b> не поддерживает это вложение</td></tr>")},
         {QStringLiteral("darkblue"), QStringLiteral("Alpha</b>")}},
        {"no models, no warning",
         QStringLiteral("/d/notes.txt;/d/doc.pdf"),
         QStringLiteral("[нет]"),
         {},
         {QStringLiteral("notes.txt<span")},
         {QStringLiteral("darkred"), QStringLiteral("darkblue")}},
        {"hostile path",
         hostile,
         QStringLiteral("[нет]"),
         {},
         {QStringLiteral("it&apos;s &lt;i&gt;&quot;x&quot; &amp; \\odd<br>name.txt<span")},
         {QStringLiteral("<i>\"x\"")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The 7 is the number the OpenPromptsTree call carries on every page.
        const QString html = BuildPanelHtml(c.attachments, c.instruction, c.models, 7);
        for (const QString& p : c.present)
            EXPECT_TRUE(html.contains(p)) << qPrintable(p);
        for (const QString& a : c.absent)
            EXPECT_FALSE(html.contains(a)) << qPrintable(a);
        EXPECT_TRUE(html.contains(QStringLiteral("window.external.OpenPromptsTree(7); return false;")));
        EXPECT_TRUE(html.endsWith(QStringLiteral("</table></div></body></html>")));
        // Every file row's DeleteFile argument, read back, is its path.
        QStringList paths = c.attachments.split(u';', Qt::SkipEmptyParts);
        EXPECT_EQ(DeleteFileArguments(html), paths);
    }
}

TEST(SidePanel, HostilePathNeverLeavesItsString)
{
    // The path holds an apostrophe with a closing parenthesis, a double quote, angle brackets
    // forming a script tag, and the line separator U+2028.
    const QString path = QStringLiteral("/tmp/x'), alert(1), ('\"><script>alert(2)</script>\u2028.png");
    const QString script = DeleteFileScript(path);
    for (QChar c : {QChar(u'\''), QChar(u'"'), QChar(u'<'), QChar(u'>'), QChar(0x2028)})
        EXPECT_EQ(script.count(c), c == u'\'' ? 2 : 0) << int(c.unicode()); // only the string's own quotes
    const QString html = BuildPanelHtml(path, QStringLiteral("[нет]"), {}, 0);
    EXPECT_FALSE(html.contains(QStringLiteral("<script")));
    EXPECT_EQ(DeleteFileArguments(html), QStringList{path});
}

TEST(SidePanel, KindWordsOfExtensions)
{
    // Both spellings of jpeg and of mpeg map to the same word, a PDF counts as "file", and unknown
    // or empty extensions give "unknown".
    const std::pair<const char*, const char*> cases[] = {
        {"png", "image"}, {"jpeg", "image"},  {"jpg", "image"}, {"webp", "image"}, {"gif", "image"},
        {"mp3", "audio"}, {"wav", "audio"},   {"mp4", "video"}, {"mpeg", "video"}, {"mpg", "video"},
        {"pdf", "file"},  {"txt", "unknown"}, {"", "unknown"},
    };
    for (const auto& [extension, word] : cases)
        EXPECT_EQ(AttachmentKindWord(QString::fromLatin1(extension)), QString::fromLatin1(word)) << extension;
    // An unknown kind is lacking in every model; with no models there is no row at all.
    EXPECT_TRUE(AttachmentSupportRows(QStringLiteral("txt"), {Model("Alpha", "text,image,file,audio,video")})
                    .contains(QStringLiteral("модель <b>Alpha</b> не поддерживает это вложение")));
    // Without models no row is built, and with an image-capable model a jpg gives none either.
    EXPECT_TRUE(AttachmentSupportRows(QStringLiteral("txt"), {}).isEmpty());
    EXPECT_TRUE(AttachmentSupportRows(QStringLiteral("jpg"), {Model("Alpha", "text,image")}).isEmpty());
}

TEST(SidePanel, FileChooserKeepsItsLabelsAndGivesQtThePatterns)
{
    // The caller owns the dialog, which has no parent here.
    std::unique_ptr<QFileDialog> dialog(MakeAttachmentFileDialog(nullptr));
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Выбор файла для передачи"));
    EXPECT_EQ(dialog->fileMode(), QFileDialog::ExistingFile);
    ASSERT_EQ(dialog->nameFilters().size(), 4);
    EXPECT_TRUE(dialog->selectedNameFilter().startsWith(QStringLiteral("Изображения")))
        << qPrintable(dialog->selectedNameFilter());
    // The labels the user sees keep a short list joined by "; ", while the patterns that follow
    // carry every extension, jpg and mpg included.
    const QStringList labels
        = {QStringLiteral("Изображения (*.png; *.jpeg; *.webp; *.gif)"), QStringLiteral("Аудио (*.mp3; *.wav)"),
           QStringLiteral("Видео (*.mp4; *.mpeg)"), QStringLiteral("Документы (*.pdf)")};
    const QStringList patterns = {QStringLiteral("*.png *.jpeg *.jpg *.webp *.gif"), QStringLiteral("*.mp3 *.wav"),
                                  QStringLiteral("*.mp4 *.mpeg *.mpg"), QStringLiteral("*.pdf")};
    for (int i = 0; i < 4; ++i) {
        const QString filter = dialog->nameFilters().at(i);
        EXPECT_TRUE(filter.startsWith(labels[i] + QStringLiteral(" ("))) << qPrintable(filter);
        // Qt takes the patterns from the last parentheses, separated by blanks.
        EXPECT_EQ(filter.section(u'(', -1).chopped(1), patterns[i]);
    }
    EXPECT_TRUE(dialog->testOption(QFileDialog::HideNameFilterDetails));
}

TEST(SidePanel, FileChooserStartsInTheDocumentsFolderThenInTheLastOneUsed)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    // HOME and XDG_CONFIG_HOME are replaced so the documents folder comes from a user-dirs.dirs
    // file in the temporary home. Both are restored at the end.
    const QByteArray oldHome = qgetenv("HOME");
    const QByteArray oldConfig = qgetenv("XDG_CONFIG_HOME");
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", (home.path() + QStringLiteral("/.config")).toUtf8());
    const QString documents = home.path() + QStringLiteral("/Документы");
    ASSERT_TRUE(QDir().mkpath(documents));
    ASSERT_TRUE(QDir().mkpath(home.path() + QStringLiteral("/.config")));
    QFile dirs(home.path() + QStringLiteral("/.config/user-dirs.dirs"));
    ASSERT_TRUE(dirs.open(QIODevice::WriteOnly));
    // Points the XDG documents folder at "Документы" under the temporary HOME.
    dirs.write("XDG_DOCUMENTS_DIR=\"$HOME/Документы\"\n");
    dirs.close();

    std::unique_ptr<QFileDialog> first(MakeAttachmentFileDialog(nullptr));
    // Canonical paths are compared, so links in the temporary path do not matter.
    EXPECT_EQ(QDir(first->directory()).canonicalPath(), QDir(documents).canonicalPath());

    const QString pictures = home.path() + QStringLiteral("/pictures");
    ASSERT_TRUE(QDir().mkpath(pictures));
    // Given a file, the folder holding it is remembered, and the next dialog opens there.
    RememberAttachmentFolder(pictures + QStringLiteral("/cat.png"));
    std::unique_ptr<QFileDialog> second(MakeAttachmentFileDialog(nullptr));
    EXPECT_EQ(QDir(second->directory()).canonicalPath(), QDir(pictures).canonicalPath());

    // A remembered folder that is gone no longer counts.
    ASSERT_TRUE(QDir(pictures).removeRecursively());
    // Once the remembered folder is removed, the start folder falls back to the documents folder.
    EXPECT_EQ(QDir(AttachmentStartFolder()).canonicalPath(), QDir(documents).canonicalPath());
    qputenv("HOME", oldHome);
    // qgetenv gives an empty array for an unset variable, so an empty old value means the variable
    // is unset again.
    if (oldConfig.isEmpty())
        qunsetenv("XDG_CONFIG_HOME");
    else
        qputenv("XDG_CONFIG_HOME", oldConfig);
}
