/*
 * Builds the side panel's HTML page from the attachment list, the instruction and the chosen
 * models, and puts it on the panel through a PanelWriter that each panel gets once as a child
 * object. The page's links call window.external functions (AddFile, DeleteFile, OpenPromptsTree)
 * with arguments written into the markup here. The icons are PNG data URLs drawn once per run.
 * PanelWriter loads the first page and then asks the loaded page's script to swap its content,
 * numbering loads so an update is tied to one load. The rest picks the attachment file and
 * remembers its folder for the next choice in the same run.
 */
#include "compose/side_panel.h"

#include "compose/html_ctrl.h"
#include "core/path_list.h"
#include "core/text_utils.h"
#include "platform/web_host.h"
#include "render/chat_info_page.h"

#include <QBuffer>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QStandardPaths>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWebEngineView>

namespace {

// Text for a page: escaped as every page escapes, carriage returns dropped so a CR LF gives one <br>.
QString PanelEscape(const QString& text) { return HtmlEscape(QString(text).remove(u'\r')); }

// Encodes the image as PNG into memory and wraps it as a data URL, so the page needs no image
// files.
QString DataUrl(const QImage& image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return QStringLiteral("data:image/png;base64,") + QString::fromLatin1(bytes.toBase64());
}

QImage Canvas()
{
    // Each icon is drawn on a transparent 32 by 32 canvas and shown scaled down by its img style
    // (20px for links, 14px for the remove mark).
    QImage image(32, 32, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return image;
}

// A grey paperclip.
QString PaperclipImage()
{
    // The static lambda draws and encodes the icon on the first call only; later calls return the
    // cached URL.
    static const QString url = [] {
        QImage image = Canvas();
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(QColor(128, 128, 128), 2.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        QPainterPath clip;
        clip.moveTo(20, 9);
        clip.lineTo(20, 24);
        clip.arcTo(12, 20, 8, 8, 0, -180);
        clip.lineTo(12, 6);
        clip.arcTo(12, 2, 12, 8, 180, -180);
        clip.lineTo(24, 22);
        clip.arcTo(8, 18, 16, 12, 0, -180);
        clip.lineTo(8, 11);
        p.drawPath(clip);
        return DataUrl(image);
    }();
    return url;
}

// A black cancel mark.
QString CancelImage()
{
    // Cached in the same way as the paperclip: a ring with a cross, drawn on the first call.
    static const QString url = [] {
        QImage image = Canvas();
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(Qt::black, 2.5));
        p.drawEllipse(QRectF(3, 3, 26, 26));
        p.setPen(QPen(Qt::black, 3.5, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(10.5, 10.5), QPointF(21.5, 21.5));
        p.drawLine(QPointF(21.5, 10.5), QPointF(10.5, 21.5));
        return DataUrl(image);
    }();
    return url;
}

// A grey speech bubble with a pencil.
QString BubbleImage()
{
    static const QString url = [] {
        QImage image = Canvas();
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        const QColor grey(128, 128, 128);
        p.setPen(QPen(grey, 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        QPainterPath bubble;
        bubble.addRoundedRect(QRectF(2, 4, 26, 18), 5, 5);
        p.drawPath(bubble);
        p.drawPolyline(QPolygonF({QPointF(8, 22), QPointF(6, 29), QPointF(14, 22)}));
        p.setPen(QPen(grey, 3, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(10, 17), QPointF(21, 8));
        p.setPen(QPen(grey, 1.5));
        p.drawLine(QPointF(8, 19), QPointF(10, 17));
        return DataUrl(image);
    }();
    return url;
}

// The data URL and the style go into the attributes unchanged, so neither may hold a double quote;
// the base64 URLs and fixed styles passed here hold none.
QString Image(const QString& dataUrl, const char* style)
{
    return QStringLiteral("<img src=\"") + dataUrl + QStringLiteral("\" style=\"") + QLatin1String(style)
           + QStringLiteral("\">");
}

const char* const kLinkStyle = "width:20px; border:0; display:inline-block;";

} // namespace

QString AttachmentKindWord(const QString& extension)
{
    // Matching is exact and case-sensitive, so "PNG" or ".png" gives "unknown"; "jpeg" and "jpg"
    // both give image.
    static const struct {
        const char* word;
        std::initializer_list<const char*> extensions;
    } kinds[] = {
        {"image", {"png", "jpeg", "jpg", "webp", "gif"}},
        {"audio", {"mp3", "wav"}},
        {"video", {"mp4", "mpeg", "mpg"}},
        {"file", {"pdf"}},
    };
    for (const auto& kind : kinds) {
        for (const char* e : kind.extensions) {
            if (extension == QLatin1String(e))
                return QString::fromLatin1(kind.word);
        }
    }
    return QStringLiteral("unknown");
}

QString AttachmentSupportRows(const QString& extension, const std::vector<ModelEntry>& models)
{
    // With no models there is nobody to warn about, so no rows are added.
    if (models.empty())
        return {};
    const QString kind = AttachmentKindWord(extension);
    QStringList lacking;
    // A model is listed when its inputModalities lack the kind word; for an extension outside the
    // table that word is "unknown".
    for (const ModelEntry& m : models) {
        if (!m.inputModalities.contains(kind))
            lacking.append(PanelEscape(m.name));
    }
    if (lacking.isEmpty())
        return {};
    const QString names = lacking.join(QStringLiteral(", "));
    // The count picks singular or plural wording; PDF gets a blue note that only its text is
    // processed, every other kind a red note that it is not supported.
    const bool one = lacking.size() == 1;
    QString row;
    if (kind == QLatin1String("file")) {
        row = QStringLiteral("<tr><td></td><td colspan=\"2\" style=\"font-size:7pt;color:darkblue;\">")
              + (one ? QStringLiteral("модель <b>") + names
                           + QStringLiteral("</b> обрабатывает в документе PDF только текст</td></tr>")
                     : QStringLiteral("модели <b>") + names
                           + QStringLiteral("</b> обрабатывают в документе PDF только текст</td></tr>"));
    } else {
        row = QStringLiteral("<tr><td></td><td colspan=\"2\" style=\"font-size:7pt;color:darkred;\">")
              + (one ? QStringLiteral("модель <b>") + names
                           + QStringLiteral("</b> не поддерживает это вложение</td></tr>")
                     : QStringLiteral("модели <b>") + names
                           + QStringLiteral("</b> не поддерживают это вложение</td></tr>"));
    }
    // A thin empty row separates the warning from the next file.
    return row + QStringLiteral("<tr style=\"font-size:6px;\"><td colspan=\"3\">&nbsp;</tr>");
}

QString DeleteFileScript(const QString& path)
{
    // The path becomes a JavaScript string in which nothing can end the string, the attribute or the script
    // block: backslashes are doubled and every other character that could is written as \uXXXX.
    QString js;
    for (QChar c : path) {
        const char16_t u = c.unicode();
        if (u == u'\\')
            js += QStringLiteral("\\\\");
        else if (u < 0x20 || u == u'\'' || u == u'"' || u == u'<' || u == u'>' || u == u'&' || u == 0x2028
                 || u == 0x2029)
            js += QStringLiteral("\\u%1").arg(static_cast<int>(u), 4, 16, QLatin1Char('0'));
        else
            js += c;
    }
    return QStringLiteral("var res = window.external.DeleteFile('") + js + QStringLiteral("'); return false;");
}

QString DeleteFileQuestion(const QString& path)
{
    // The path is appended as it is, with no escaping.
    return QStringLiteral("Вы действительно хотите исключить из запроса файл ") + path;
}

QString BuildPanelHtml(const QString& attachments, const QString& instruction, const std::vector<ModelEntry>& models,
                       std::uint32_t chatId)
{
    // The pages run no inline handlers: a file row shows its remove mark on hover by style.
    QString html = PanelPageHeader()
                   + QStringLiteral("<style>tr[onclick]:hover span[id^='img0'] { display: inline !important; } "
                                    "tr[onclick] { cursor: pointer; }</style><div>");
    // The first table's head row holds the paperclip link whose onclick calls
    // window.external.AddFile; the heading cell is nowrap, and the rule in the third cell fills
    // the rest of the width.
    html += QStringLiteral("<table style=\"width:99%;font-family:'Segoe UI';\"><tr><td style=\"width:1%;\">"
                           "<a href=\"#\" hidefocus=\"true\" onfocus=\"this.blur();\" style=\"outline: none; border: "
                           "none;\" onclick=\"var res = window.external.AddFile('some parameter'); return false;\">")
            + Image(PaperclipImage(), kLinkStyle)
            + QStringLiteral("</a></td><td style=\"width:2%;font-size:9pt;font-weight:700;color:darkgray;white-space:"
                             "nowrap;padding-bottom:4px;\">Вложения</td><td style=\"width:96%;color:gray;\"><hr></td>"
                             "</tr>");
    PathList files;
    // The ';'-separated list is split into paths; an empty list shows "[нет]" in place of file
    // rows.
    SplitAttachmentList(files, attachments);
    if (files.empty()) {
        html += QStringLiteral("<tr><td></td><td colspan=\"2\" style=\"width:99%;font-size:9pt;font-weight:200;color:"
                               "#3a3c3d;white-space:nowrap;padding-bottom:4px;\">[нет]</td></tr>");
    }
    for (std::size_t i = 0; i < files.size(); ++i) {
        const QString& path = files[i];
        // Each row's remove mark has the id img0 followed by the row index, e.g. img03 for the
        // fourth file; both the hover style rule and the mouse handlers find it by that id.
        const QString mark = QStringLiteral("img0") + QString::number(i);
        // The whole row is clickable: its onclick runs the escaped DeleteFileScript for that path.
        html += QStringLiteral("<tr onclick=\"") + PanelEscape(DeleteFileScript(path))
                + QStringLiteral("\"onmouseover={document.getElementById('") + mark
                + QStringLiteral("').style.display='inline';style.cursor='hand';} "
                                 "onmouseout={document.getElementById('")
                + mark + QStringLiteral("').style.display='none';style.cursor='default';}>");
        html += QStringLiteral("<td></td><td colspan=\"2\" style=\"width:99%;font-size:9pt;font-weight:200;color:"
                               "#3a3c3d;padding-bottom:4px;\">");
        html += PanelEscape(FileNameOf(path)) + QStringLiteral("<span id=\"") + mark
                + QStringLiteral("\" style=\"display:none;\">")
                + Image(CancelImage(), "vertical-align:bottom;margin-left:4px;margin-bottom:1px;width:14px;border:0;"
                                       "display:inline-block;")
                + QStringLiteral("</span></td></tr>");
        // The warning rows for a file follow that file's row.
        html += AttachmentSupportRows(QString::fromStdString(ExtensionOf(path.toStdString())), models);
    }
    html += QStringLiteral("</table>");
    // The instruction table links the bubble icon to window.external.OpenPromptsTree, with the
    // chat id written as a number.
    html += QStringLiteral("<table  style=\"width:99%;margin-top:12px;font-family:'Segoe UI';\"><tr style=\"\">"
                           "<td style=\"width:1%;\"><a href=\"#\" hidefocus=\"true\" onfocus=\"this.blur();\" "
                           "style=\"outline: none; border: none;\" onclick=\"var res = "
                           "window.external.OpenPromptsTree(")
            + QString::number(chatId) + QStringLiteral("); return false;\">") + Image(BubbleImage(), kLinkStyle)
            + QStringLiteral("</a></td><td style=\"width:4%;font-size:9pt;font-weight:700;color:darkgray;white-space:"
                             "nowrap;padding-bottom:4px;\">Инструкции</td><td style=\"width:94%;color:gray;\"><hr></td>"
                             "</tr><tr><td></td><td colspan=\"2\" style=\"width:98%;font-size:9pt;font-weight:200;"
                             "color:#3a3c3d;\">");
    // An empty instruction shows "[нет]"; a non-empty one is escaped with carriage returns
    // dropped.
    html += PanelEscape(instruction.isEmpty() ? QStringLiteral("[нет]") : instruction) + QStringLiteral("</td></tr>");
    html += QStringLiteral("</table></div></body></html>");
    return html;
}

namespace {

// Writes the pages of one panel: loads the first, and updates the loaded one in place after that
// (quilloraPanel.update, quillora/panel-host.js). Every load carries a mark of its own, so an update never lands on
// a page that a later load is about to replace (it then falls back to a load of the newest page).
class PanelWriter : public QObject {
public:
    // Parented to the panel, so it lives and dies with it; both a finished load and a terminated
    // render process count as the end of a load.
    explicit PanelWriter(HtmlCtrl* panel)
        : QObject(panel)
        , panel_(panel)
    {
        if (QWebEngineView* view = panel->WebView()) {
            AddProgramScript(view->page(), QStringLiteral("panel-host.js")); // updates a loaded page in place
            connect(view, &QWebEngineView::loadFinished, this, [this] { Loaded(); });
            connect(view->page(), &QWebEnginePage::renderProcessTerminated, this, [this] { Loaded(); });
        }
    }

    static PanelWriter* Of(HtmlCtrl* panel)
    {
        // Reuses the writer already attached to this panel, so its load count and flags carry over
        // between calls; only the first call creates one.
        for (QObject* child : panel->children()) {
            if (auto* writer = dynamic_cast<PanelWriter*>(child))
                return writer;
        }
        return new PanelWriter(panel);
    }

    void Show(const QString& html)
    {
        // newest_ always holds the latest page, so a load or retry started later writes this one
        // and not an older one.
        newest_ = html;
        QWebEnginePage* page = panel_->WebView() ? panel_->WebView()->page() : nullptr;
        // With no web view, or no load yet, there is no page to update in place, so the page is
        // loaded whole.
        if (!page || loads_ == 0) {
            Load();
            return;
        }
        // A page still loading has no body to update yet: it takes the newest page once it is in, so that the
        // panel is not loaded a second time under whoever reads or clicks it meanwhile.
        if (loading_) {
            pending_ = true;
            return;
        }
        // The html and the load number travel as a compact JSON array, which is also a valid
        // JavaScript literal; at the third load the call reads quilloraPanel.update.apply(null,
        // ["<html>…", "3"]).
        const QString args = QString::fromUtf8(
            QJsonDocument(QJsonArray{html, QString::number(loads_)}).toJson(QJsonDocument::Compact));
        // The callback may run after the writer is gone, so it is reached through a QPointer; any
        // result but the boolean true makes it load the newest page whole.
        QPointer<PanelWriter> self(this);
        page->runJavaScript(QStringLiteral("quilloraPanel.update.apply(null, ") + args + u')',
                            QWebEngineScript::ApplicationWorld, [self](const QVariant& done) {
                                if (self && !(done.typeId() == QMetaType::Bool && done.toBool()))
                                    self->Load();
                            });
    }

private:
    void Load()
    {
        // Without a web view the page is written as it is, with no load mark and no count.
        if (!panel_->WebView()) {
            WriteHtmlToView(panel_, newest_);
            return;
        }
        ++loads_;
        // loading_ makes Show hold back later pages until this load ends; pending_ is cleared
        // because this load already carries newest_.
        loading_ = true;
        pending_ = false;
        // With loads_ at 2 the mark is <meta name="quillora-panel" content="2">, inserted right
        // after "<head>" (six units), or put in front when the page has no <head>.
        const QString mark = QStringLiteral("<meta name=\"quillora-panel\" content=\"%1\">").arg(loads_);
        const qsizetype head = newest_.indexOf(QLatin1String("<head>"));
        WriteHtmlToView(panel_, head < 0 ? mark + newest_ : QString(newest_).insert(head + 6, mark));
    }

    void Loaded()
    {
        // A page that came in during the load is applied now; Show then sees loading_ false and a
        // non-zero count, so it updates in place.
        loading_ = false;
        if (pending_) {
            pending_ = false;
            Show(newest_);
        }
    }

    HtmlCtrl* panel_;
    QString newest_;
    int loads_ = 0;
    bool loading_ = false;
    bool pending_ = false; // a page came while the last load was under way
};

} // namespace

void ShowPanelPage(HtmlCtrl* panel, const QString& html)
{
    // A null panel is ignored.
    if (panel)
        PanelWriter::Of(panel)->Show(html);
}

namespace {

// The folder of the last attachment chosen in this run; the editor is made anew for every request.
QString& LastAttachmentFolder()
{
    // A function-local static, so the folder is empty until the first choice and lasts for the
    // rest of the run.
    static QString folder;
    return folder;
}

} // namespace

void RememberAttachmentFolder(const QString& chosenFile)
{
    // Stores the absolute path of the folder holding the chosen file.
    LastAttachmentFolder() = QFileInfo(chosenFile).absolutePath();
}

QString AttachmentStartFolder()
{
    const QString last = LastAttachmentFolder();
    // The remembered folder is checked again, since it may no longer exist; then the documents
    // folder, then home.
    if (!last.isEmpty() && QFileInfo(last).isDir())
        return last;
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    return QFileInfo(documents).isDir() ? documents : QDir::homePath();
}

QFileDialog* MakeAttachmentFileDialog(QWidget* owner)
{
    // Opens at AttachmentStartFolder; only one existing file can be picked.
    auto* dialog = new QFileDialog(owner, QStringLiteral("Выбор файла для передачи"), AttachmentStartFolder());
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setFileMode(QFileDialog::ExistingFile);
    // Qt reads a filter's patterns from the last parentheses, separated by blanks; the label shown keeps its
    // own text and the patterns part is hidden.
    dialog->setOption(QFileDialog::HideNameFilterDetails, true);
    dialog->setNameFilters({
        QStringLiteral("Изображения (*.png; *.jpeg; *.webp; *.gif) (*.png *.jpeg *.jpg *.webp *.gif)"),
        QStringLiteral("Аудио (*.mp3; *.wav) (*.mp3 *.wav)"),
        QStringLiteral("Видео (*.mp4; *.mpeg) (*.mp4 *.mpeg *.mpg)"),
        QStringLiteral("Документы (*.pdf) (*.pdf)"),
    });
    // The images filter is selected at the start.
    dialog->selectNameFilter(dialog->nameFilters().constFirst());
    return dialog;
}

QString ChooseAttachmentFile(QWidget* owner)
{
    QFileDialog* dialog = MakeAttachmentFileDialog(owner);
    QString path;
    // Only an accepted dialog with a selected file returns a path and moves the remembered folder;
    // cancelling returns empty text and leaves the folder as it was.
    if (dialog->exec() == QDialog::Accepted && !dialog->selectedFiles().isEmpty()) {
        path = dialog->selectedFiles().constFirst();
        RememberAttachmentFolder(path);
    }
    // Deleted here, since MakeAttachmentFileDialog leaves the dialog to the caller.
    delete dialog;
    return path;
}
