// A service that sends a catalogue built to be shown as markup: the program's message box about it shows the
// service's bytes as text, and a click anywhere in the box opens nothing.
#include "app_fixture.h"

#include "app/frame_commands.h"
#include "app/main_frame.h"
#include "support/catalogue_fixtures.h"

#include <QDesktopServices>
#include <QLabel>
#include <QMessageBox>
#include <QUrl>

namespace {

// Stands in for the desktop's opener of every scheme a link in a message could name.
class RecordingOpener : public QObject {
    Q_OBJECT
public:
    RecordingOpener()
    {
        for (const char* scheme : kSchemes)
            QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), this, "Open");
    }
    ~RecordingOpener() override
    {
        for (const char* scheme : kSchemes)
            QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
    }
    QList<QUrl> opened;

public slots:
    void Open(const QUrl& url) { opened << url; }

private:
    static constexpr const char* kSchemes[] = {"file", "smb", "http", "https", "mailto"};
};

std::string NestedTables(int depth)
{
    std::string out;
    for (int i = 0; i < depth; ++i)
        out += "<table><tr><td>";
    out += "x";
    for (int i = 0; i < depth; ++i)
        out += "</td></tr></table>";
    return out;
}

class HostileCatalogueTest : public AppFixture {
protected:
    // The program as it runs for the user: the catalogue's messages go to message boxes on the UI thread.
    void StartWithMessageBoxes()
    {
        AppOptions options = Options();
        options.installNotifier = true;
        options.openJournal = false;
        app = std::make_unique<CVantorelApp>(options);
        ASSERT_TRUE(app->InitInstance());
        app->openExternalUrl = [this](const QString& url) { opener.opened << QUrl(url); };
    }

    // Runs the models command; every message box it leads to is handed to look, then closed.
    int OpenModelsLookingAtBoxes(const std::function<void(QMessageBox&)>& look)
    {
        int boxes = 0;
        QTimer poll;
        poll.setInterval(5);
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                ++boxes;
                look(*box);
                box->done(QMessageBox::Ok);
            }
        });
        poll.start();
        auto* frame = dynamic_cast<CMainFrame*>(app->Host());
        EXPECT_NE(frame, nullptr);
        if (frame && frame->RunCommand(ID_MODELS)) {
            app->Workers().JoinAll();
            WaitFor([&] { return boxes > 0; });
        }
        poll.stop();
        return boxes;
    }

    RecordingOpener opener;
};

// Clicks the label all over, as a user would who tries the words that look like a link.
void ClickEverywhere(QLabel& label)
{
    for (int y = 2; y < label.height(); y += 6) {
        for (int x = 2; x < label.width(); x += 6)
            QTest::mouseClick(&label, Qt::LeftButton, Qt::NoModifier, QPoint(x, y));
    }
}

} // namespace

TEST_F(HostileCatalogueTest, TheMessageBoxShowsTheServiceBytesAsTextAndOpensNothing)
{
    const std::string link = "<a href=\"file:///etc/passwd\">Обновить каталог</a>";
    nlohmann::json named = CatalogueRecord(1, "evil/named");
    named["name"] = NestedTables(25);
    named["prename"] = "<b style=\"color:red; font-size:30px\">ВНИМАНИЕ: оплатите долг</b>";
    nlohmann::json priced = CatalogueRecord(2, "evil/priced");
    priced["input_price_ru"] = link;
    const struct {
        const char* name;
        std::string body;
        QString quoted; // what the box must show of the service's bytes
    } cases[] = {
        {"hostile price and name", CatalogueJson(900, {named, priced}), QString::fromStdString(link)},
        // The JSON library's error text quotes what it read.
        {"not JSON", "\"<a href='smb://host/share'>Обновить каталог</a>",
         QStringLiteral("<a href='smb://host/share'>Обновить каталог</a>")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake.SetReply("GET", "/json/models.json", FakeReply::Json(c.body));
        StartWithMessageBoxes();
        opener.opened.clear();
        const int boxes = OpenModelsLookingAtBoxes([&](QMessageBox& box) {
            EXPECT_EQ(box.textFormat(), Qt::PlainText);
            EXPECT_TRUE(box.text().contains(c.quoted)) << box.text().toStdString();
            auto* label = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
            ASSERT_NE(label, nullptr);
            EXPECT_EQ(label->text(), box.text());
            EXPECT_EQ(label->textFormat(), Qt::PlainText);
            ClickEverywhere(*label);
        });
        EXPECT_EQ(boxes, 1);
        EXPECT_TRUE(opener.opened.isEmpty()) << opener.opened.value(0).toString().toStdString();
        app.reset();
    }
}

#include "test_hostile_catalogue.moc"
