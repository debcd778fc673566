/*
 * Checks how page commands are read and where their targets may point. ParseWebMessage turns a
 * message a page posts into a PageCall holding kind, id, text, state and flip, or nothing if
 * anything is off. ExternalDispatchId and ParseExternalCall do the same for a name called on
 * window.external with one argument. IsOpenableUrl, IsOpenableAttachedPdf and SavableImageSource
 * then decide whether a parsed URL, PDF path or image source may be acted on. For a PDF or image,
 * the path must resolve inside the given folder.
 */
#include "platform/page_command.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QUrl>

TEST(WebMessage, ParsingAndValidationTable)
{
    using K = PageCommandKind;
    // kind, id and text are only compared for accepted rows; a rejected row only checks that
    // nothing was returned.
    struct Case {
        const char* json;
        bool accepted;
        K kind;
        int id;
        const char* text;
    } cases[] = {
        {R"({"command":"OpenQueryDoc","id":5})", true, K::OpenQueryDoc, 5, ""},
        {R"({"command":"OpenQueryDoc","id":5.9})", true, K::OpenQueryDoc, 5, ""},
        {R"({"command":"OpenQueryDoc","id":-5.9})", false, K::OpenQueryDoc, 0, ""},
        {R"({"command":"OpenQueryDoc","id":0})", false, K::OpenQueryDoc, 0, ""},
        {R"({"command":"OpenQueryDoc","id":true})", true, K::OpenQueryDoc, 1, ""},
        {R"({"command":"OpenQueryDoc","id":"5"})", false, K::OpenQueryDoc, 0, ""},
        {R"({"command":"OpenQueryDoc"})", false, K::OpenQueryDoc, 0, ""},
        {R"({"command":"OpenQueryDoc","id":4294967301})", false, K::OpenQueryDoc, 0, ""},
        {R"({"command":"OpenQueryDoc","id":1e300})", false, K::OpenQueryDoc, 0, ""},
        {R"({"command":"OpenQueryDoc","id":null})", false, K::OpenQueryDoc, 0, ""},
        {R"({"command":"openquerydoc","id":5})", false, K::OpenQueryDoc, 0, ""},
        {R"("OpenBalance")", false, K::OpenBalance, 0, ""},
        {R"({"command":"OpenBalance"})", true, K::OpenBalance, 0, ""},
        {R"({"command":5})", false, K::OpenBalance, 0, ""},
        {R"({"id":5})", false, K::OpenBalance, 0, ""},
        {R"(not json)", false, K::OpenBalance, 0, ""},
        {R"([{"command":"OpenBalance"}])", false, K::OpenBalance, 0, ""},
        {R"({"command":"QueriesDialog","id":1})", true, K::QueriesDialog, 1, ""},
        {R"({"command":"QueriesDialog","id":3})", false, K::QueriesDialog, 0, ""},
        {R"({"command":"ModelsDialog","id":2})", true, K::ModelsDialog, 2, ""},
        {R"({"command":"ModelsDialog","id":0})", false, K::ModelsDialog, 0, ""},
        {R"({"command":"BalanceDialog","id":3})", true, K::BalanceDialog, 3, ""},
        {R"({"command":"BalanceDialog","id":4})", false, K::BalanceDialog, 0, ""},
        {R"({"command":"ChangeCheckOnModel","id":7,"state":true})", true, K::ChangeCheckOnModel, 7, ""},
        {R"({"command":"ChangeCheckOnModel","id":7,"state":1})", false, K::ChangeCheckOnModel, 0, ""},
        {R"({"command":"ChangeCheckOnModel","id":7})", false, K::ChangeCheckOnModel, 0, ""},
        {R"({"command":"OnFacadeCard"})", false, K::OnFacadeCard, 0, ""},
        {R"({"command":"OnFacadeCard","id":12})", true, K::OnFacadeCard, 12, ""},
        {R"({"command":"OnFacadeSettings","id":12})", true, K::OnFacadeSettings, 12, ""},
        {R"({"command":"QueryParameters","id":9})", true, K::QueryParameters, 9, ""},
        {R"({"command":"OpenModelCard","id":3})", true, K::OpenModelCard, 3, ""},
        {R"({"command":"OpenExternalBrowser","url":"https://x.org/a?b=1"})", true, K::OpenExternalBrowser, 0,
         "https://x.org/a?b=1"},
        {R"({"command":"OpenExternalBrowser","url":5})", false, K::OpenExternalBrowser, 0, ""},
        {R"({"command":"SaveImage","src":"data:image/png;base64,AAAA"})", true, K::SaveImage, 0,
         "data:image/png;base64,AAAA"},
        {R"({"command":"OpenAttachedPdf","data":"/a/b.pdf"})", true, K::OpenAttachedPdf, 0, "/a/b.pdf"},
        {R"({"command":"OpenQueryByIdAswer","idanswer":"gen-1\u00e9"})", true, K::OpenQueryByIdAswer, 0, "gen-1é"},
        {R"({"command":"OpenQueryByIdAswer","idanswer":12})", false, K::OpenQueryByIdAswer, 0, ""},
        {R"({"command":"PrintDone"})", false, K::OnFacadeCard, 0, ""}, // the print flow knows by itself
    };
    // ASSERT stops at the first row whose acceptance is wrong. The id rules traced by the table:
    // 5.9 truncates to 5, -5.9 and 0 are refused, true reads as 1, a string, null or a missing id
    // is refused, and 4294967301 (2^32 + 5) is refused rather than wrapping to 5. Command names
    // match case-sensitively, and only a JSON object is read.
    for (const auto& c : cases) {
        const auto cmd = ParseWebMessage(QString::fromUtf8(c.json));
        ASSERT_EQ(cmd.has_value(), c.accepted) << c.json;
        if (!cmd)
            continue;
        EXPECT_EQ(cmd->kind, c.kind) << c.json;
        EXPECT_EQ(cmd->id, c.id) << c.json;
        EXPECT_EQ(cmd->text, QString::fromUtf8(c.text)) << c.json;
    }
    // An accepted tick message must keep the state it was sent with, here true.
    EXPECT_TRUE(ParseWebMessage(QStringLiteral(R"({"command":"ChangeCheckOnModel","id":7,"state":true})"))->state);
}

TEST(ExternalCall, NamesAndArguments)
{
    // Names match case-sensitively. A lower-case spelling of a known name gets 101, the same
    // number OnFacadeCard gets below.
    EXPECT_EQ(ExternalDispatchId(QStringLiteral("OpenQueryDoc")), 1);
    EXPECT_EQ(ExternalDispatchId(QStringLiteral("OpenPromptsTree")), 10);
    EXPECT_EQ(ExternalDispatchId(QStringLiteral("openquerydoc")), 101);
    // Beyond the ten of the older engine: the journal's and the models page's own commands.
    EXPECT_EQ(ExternalDispatchId(QStringLiteral("QueriesDialog")), 12);
    EXPECT_EQ(ExternalDispatchId(QStringLiteral("ModelsDialog")), 13);
    EXPECT_EQ(ExternalDispatchId(QStringLiteral("ChangeCheckOnModel")), 14);
    EXPECT_EQ(ExternalDispatchId(QStringLiteral("OnFacadeCard")), 101);

    // The call's argument is a QVariant rather than JSON text. Numbers truncate (7.8 gives 7), and
    // a numeric string, an empty variant or a value as large as 1e12 is refused.
    auto doc = ParseExternalCall(QStringLiteral("OpenQueryDoc"), QVariant(42));
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->kind, PageCommandKind::OpenQueryDoc);
    EXPECT_EQ(doc->id, 42);
    EXPECT_EQ(ParseExternalCall(QStringLiteral("OpenQueryDoc"), QVariant(7.8))->id, 7);
    EXPECT_FALSE(ParseExternalCall(QStringLiteral("OpenQueryDoc"), QVariant(QStringLiteral("42"))));
    EXPECT_FALSE(ParseExternalCall(QStringLiteral("OpenQueryDoc"), QVariant(1e12)));
    EXPECT_FALSE(ParseExternalCall(QStringLiteral("OpenQueryDoc"), QVariant()));
    // Each command keeps its own id range here too: QueriesDialog takes 2 but not 3, and
    // ModelsDialog refuses 0.
    EXPECT_EQ(ParseExternalCall(QStringLiteral("QueriesDialog"), QVariant(2))->id, 2);
    EXPECT_FALSE(ParseExternalCall(QStringLiteral("QueriesDialog"), QVariant(3)));
    EXPECT_FALSE(ParseExternalCall(QStringLiteral("ModelsDialog"), QVariant(0)));
    // The tick's call carries no state: the stored one flips. A web message says which it is.
    const auto tick = ParseExternalCall(QStringLiteral("ChangeCheckOnModel"), QVariant(5));
    ASSERT_TRUE(tick);
    EXPECT_EQ(tick->id, 5);
    EXPECT_TRUE(tick->flip);
    EXPECT_FALSE(ParseWebMessage(QStringLiteral(R"({"command":"ChangeCheckOnModel","id":7,"state":true})"))->flip);
    // MakePayment takes no argument, so an empty variant is accepted. DeleteFile needs a string,
    // so a number is refused.
    EXPECT_EQ(ParseExternalCall(QStringLiteral("MakePayment"), QVariant())->kind, PageCommandKind::MakePayment);
    EXPECT_EQ(ParseExternalCall(QStringLiteral("DeleteFile"), QVariant(QStringLiteral("/a")))->text,
              QStringLiteral("/a"));
    EXPECT_FALSE(ParseExternalCall(QStringLiteral("DeleteFile"), QVariant(3)));
}

TEST(PageCommandTargets, UrlsFilesAndImagesAreConfined)
{
    for (const char* ok : {"http://example.com/", "https://example.com/a?b=c#d", "HTTPS://EXAMPLE.COM"})
        EXPECT_TRUE(IsOpenableUrl(QString::fromUtf8(ok))) << ok;
    for (const char* bad : {"file:///etc/passwd", "javascript:alert(1)", "ftp://x.org/", "/usr/bin/xterm", "https://",
                            "mailto:a@b.c", "", "data:text/html,hi"})
        EXPECT_FALSE(IsOpenableUrl(QString::fromUtf8(bad))) << bad;

    // The layout is assets/files holding a.pdf, a.sh and img.png, plus outside.pdf in the
    // temporary folder beside assets, so paths can point in, out or at wrong types.
    QTemporaryDir dir;
    const QString assets = dir.filePath(QStringLiteral("assets"));
    const QString files = assets + QStringLiteral("/files");
    QDir().mkpath(files);
    auto touch = [](const QString& p) {
        QFile f(p);
        f.open(QIODevice::WriteOnly);
        f.write("x");
    };
    touch(files + QStringLiteral("/a.pdf"));
    touch(files + QStringLiteral("/a.sh"));
    touch(files + QStringLiteral("/img.png"));
    touch(dir.filePath(QStringLiteral("outside.pdf")));

    // An attached PDF must be an absolute path to an existing .pdf inside files. A "../../" path
    // is refused even though the file it resolves to exists, and so is a relative name.
    EXPECT_TRUE(IsOpenableAttachedPdf(files + QStringLiteral("/a.pdf"), files));
    EXPECT_FALSE(IsOpenableAttachedPdf(files + QStringLiteral("/a.sh"), files));
    EXPECT_FALSE(IsOpenableAttachedPdf(files + QStringLiteral("/missing.pdf"), files));
    EXPECT_FALSE(IsOpenableAttachedPdf(dir.filePath(QStringLiteral("outside.pdf")), files));
    EXPECT_FALSE(IsOpenableAttachedPdf(files + QStringLiteral("/../../outside.pdf"), files));
    EXPECT_FALSE(IsOpenableAttachedPdf(QStringLiteral("a.pdf"), files));

    // The expected path is canonical, which resolves any symlinks in the temporary folder's path,
    // so SavableImageSource must return canonical paths for both the appassets URL and the file
    // URL.
    const QString img = QFileInfo(files + QStringLiteral("/img.png")).canonicalFilePath();
    EXPECT_EQ(SavableImageSource(QStringLiteral("https://appassets/files/img.png"), assets), img);
    EXPECT_EQ(SavableImageSource(QUrl::fromLocalFile(img).toString(), assets), img);
    // A png data URL is returned unchanged. A climb out of the assets folder, a file URL outside
    // it, another host and a non-image data URL all give an empty result.
    EXPECT_EQ(SavableImageSource(QStringLiteral("data:image/png;base64,AAAA"), assets),
              QStringLiteral("data:image/png;base64,AAAA"));
    EXPECT_TRUE(SavableImageSource(QStringLiteral("https://appassets/../outside.pdf"), assets).isEmpty());
    EXPECT_TRUE(SavableImageSource(QUrl::fromLocalFile(dir.filePath(QStringLiteral("outside.pdf"))).toString(), assets)
                    .isEmpty());
    EXPECT_TRUE(SavableImageSource(QStringLiteral("https://example.com/x.png"), assets).isEmpty());
    EXPECT_TRUE(SavableImageSource(QStringLiteral("data:text/html,<b>"), assets).isEmpty());
}
