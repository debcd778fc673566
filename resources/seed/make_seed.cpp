// Turns the starter data kept as text in this folder into the files a new profile is seeded with:
//   prompts.json -> prompts.dat, queries.json -> queries.dat (the program's tree files),
//   cards.json   -> assets/assets.db (the cards table, written through the card editor's store),
//   help.md      -> help.html (rendered by the program's Markdown renderer), help/* -> assets/img/help/.
// Usage: quillora_make_seed SOURCE_FOLDER OUTPUT_FOLDER

#include "core/card_store.h"
#include "core/text_utils.h"
#include "core/tree.h"
#include "render/markdown.h"

#include <nlohmann/json.hpp>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QTextStream>

#include <cstdio>
#include <stdexcept>
#include <string>

namespace {

using nlohmann::json;

// Every failure in this tool is reported by throwing; main catches the exception, prints its
// message and returns 1.
[[noreturn]] void Fail(const QString& text) { throw std::runtime_error(Utf16ToUtf8(text)); }

QByteArray ReadAll(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        Fail(QStringLiteral("cannot read ") + path);
    return file.readAll();
}

void WriteAll(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    // A short write counts as a failure just as a failed open does, and Truncate drops whatever
    // the file held before.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        Fail(QStringLiteral("cannot write ") + path);
}

json ReadJson(const QString& path)
{
    const QByteArray bytes = ReadAll(path);
    try {
        // A parse error is rethrown through Fail with the path in front, so the message names the
        // file that is bad.
        return json::parse(bytes.constData(), bytes.constData() + bytes.size());
    } catch (const json::exception& e) {
        Fail(path + QStringLiteral(": ") + QString::fromUtf8(e.what()));
    }
}

// A text is a string or a list of lines.
QString Text(const json& value)
{
    // An optional field that is absent arrives here as null, because callers pass json() as the
    // default, and it becomes an empty string.
    if (value.is_null())
        return {};
    if (value.is_string())
        return Utf8ToUtf16(value.get<std::string>());
    // Any other value is read as an array of strings and joined with newlines, so ["a","b"] gives
    // "a\nb"; a non-string element makes get throw, and main's handler reports it.
    QStringList lines;
    for (const json& line : value)
        lines << Utf8ToUtf16(line.get<std::string>());
    return lines.join(u'\n');
}

// Pairs the id that the tree gave an item with its text, so a card can store both.
struct Item {
    std::int32_t id = 0;
    QString text;
};

// Folders of items under the root, every folder open; returns the items by name (names must be unique).
QMap<QString, Item> WriteCollection(const QString& source, const QString& target)
{
    const json doc = ReadJson(source);
    Tree tree;
    QMap<QString, Item> items;
    for (const json& folder : doc.at("folders")) {
        const std::int32_t folderId = tree.AddFolder(tree.root->id, Text(folder.at("name")));
        tree.SetExpanded(folderId, 1);
        for (const json& item : folder.at("items")) {
            const QString name = Text(item.at("name"));
            const QString text = Text(item.at("text"));
            // Names must be unique across all folders, not only within one, because cards look
            // items up by name alone.
            if (items.contains(name))
                Fail(source + QStringLiteral(": two items are named ") + name);
            items.insert(name, Item{tree.AddItem(folderId, name, text), text});
        }
    }
    QFile::remove(target);
    if (!WriteTreeBin1(tree, target))
        Fail(QStringLiteral("cannot write ") + target);
    return items;
}

void WriteCards(const QString& source, const QString& target, const QMap<QString, Item>& templates,
                const QMap<QString, Item>& prompts)
{
    const json doc = ReadJson(source);
    // The database and any side files with these suffixes are deleted, so the store starts from an
    // empty file rather than from leftovers of an earlier run.
    for (const char* suffix : {"", "-wal", "-shm", "-journal"})
        QFile::remove(target + QString::fromLatin1(suffix));
    CardStore store;
    // Store errors are turned into exceptions as well, so one failing card aborts the whole run.
    store.onError = [](const QString& text) { Fail(text); };
    if (!store.Open(target) || !store.EnsureSchema())
        Fail(QStringLiteral("cannot create ") + target);
    for (const json& entry : doc.at("cards")) {
        FacadeCardData card;
        // Only caption, template and prompt are required (at throws when they are missing); pos
        // defaults to 0 and every other field defaults to empty.
        card.pos = entry.value("pos", 0);
        card.caption = Text(entry.at("caption"));
        card.description = Text(entry.value("description", json()));
        card.category = Text(entry.value("category", json()));
        card.subcategory = Text(entry.value("subcategory", json()));
        card.color = Text(entry.value("color", json()));
        card.color_extra = Text(entry.value("color_extra", json()));
        card.image_svg = Text(entry.value("icon", json()));
        card.model = Text(entry.value("model", json()));
        const QString templateName = Text(entry.at("template"));
        const QString promptName = Text(entry.at("prompt"));
        // A card that names a template not in queries.json, or a prompt not in prompts.json, fails
        // the run instead of being stored half filled.
        if (!templates.contains(templateName))
            Fail(QStringLiteral("card ") + card.caption + QStringLiteral(": no template ") + templateName);
        if (!prompts.contains(promptName))
            Fail(QStringLiteral("card ") + card.caption + QStringLiteral(": no prompt ") + promptName);
        // The card keeps a copy of each text together with its tree id and the prompt's lookup
        // name.
        card.query = templates.value(templateName).text;
        card.query_id = templates.value(templateName).id;
        card.prompt = prompts.value(promptName).text;
        card.prompt_id = prompts.value(promptName).id;
        card.prompt_name = promptName;
        if (!store.Save(card))
            Fail(QStringLiteral("cannot store card ") + card.caption);
    }
    store.Close();
}

void WriteHelp(const QString& source, const QString& target)
{
    const QByteArray markdown = ReadAll(source);
    CMarkdown renderer;
    // The Markdown is rendered to an HTML body, which is then wrapped in a fixed page carrying its
    // own inline stylesheet.
    const std::string body = renderer.Render(std::string_view(markdown.constData(), markdown.size()));
    const std::string page
        = "<!doctype html>\n<html lang=\"ru\">\n<head>\n<meta charset=\"utf-8\" />\n<title>Помощь</title>\n<style>\n"
          "body{margin:0;background:#F3F6FB;color:#2D3A55;font-family:'Segoe UI',sans-serif;font-size:15px;"
          "line-height:1.55;}\n"
          ".help{max-width:860px;margin:0 auto;padding:24px 28px 40px;}\n"
          "h1{font-size:26px;margin:8px 0 16px;}h2{font-size:20px;margin:28px 0 10px;}\n"
          "img{display:block;max-width:100%;height:auto;margin:12px 0;border-radius:8px;"
          "box-shadow:0 6px 18px rgba(24,39,75,.12);}\n"
          "code{background:#E7ECF5;border-radius:4px;padding:1px 4px;}\n"
          "</style>\n</head>\n<body>\n<div class=\"help\">\n"
          + body + "\n</div>\n</body>\n</html>\n";
    WriteAll(target, QByteArray::fromStdString(page));
}

void CopyPictures(const QString& sourceFolder, const QString& targetFolder)
{
    // The result of mkpath is not checked; a folder that cannot be made shows up as a write
    // failure on the first picture.
    QDir().mkpath(targetFolder);
    const QDir source(sourceFolder);
    // Only plain files at the top level are copied, and subfolders are skipped; if the source
    // folder is missing or empty, nothing is copied.
    for (const QString& name : source.entryList(QDir::Files)) {
        const QString target = targetFolder + u'/' + name;
        WriteAll(target, ReadAll(source.filePath(name)));
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s SOURCE_FOLDER OUTPUT_FOLDER\n", argv[0]);
        // Exit code 2 means wrong usage, while 1 means a failure during the build.
        return 2;
    }
    const QString source = QString::fromLocal8Bit(argv[1]);
    const QString out = QString::fromLocal8Bit(argv[2]);
    try {
        // Making the deepest folder also creates the output folder and its assets folder, which
        // the tree files, the card database and the help page need.
        if (!QDir().mkpath(out + QStringLiteral("/assets/img/help")))
            Fail(QStringLiteral("cannot create ") + out);
        // Both collections are written before the cards, because each card takes its template and
        // prompt ids and texts from the returned maps.
        const auto prompts
            = WriteCollection(source + QStringLiteral("/prompts.json"), out + QStringLiteral("/prompts.dat"));
        const auto templates
            = WriteCollection(source + QStringLiteral("/queries.json"), out + QStringLiteral("/queries.dat"));
        WriteCards(source + QStringLiteral("/cards.json"), out + QStringLiteral("/assets/assets.db"), templates,
                   prompts);
        WriteHelp(source + QStringLiteral("/help.md"), out + QStringLiteral("/help.html"));
        CopyPictures(source + QStringLiteral("/help"), out + QStringLiteral("/assets/img/help"));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "quillora_make_seed: %s\n", e.what());
        return 1;
    }
    return 0;
}
