#pragma once
// The request editor's side panel: the page of the "Дополнительно" frame with the attachments (add link, a
// delete action per file, warnings for models that cannot take a file of that kind) and the instruction (the
// system prompt, with its choose link), and the chooser of an attachment file.

#include "core/model_entry.h"

#include <QString>

#include <cstdint>
#include <vector>

class HtmlCtrl;
class QFileDialog;
class QWidget;

// The panel page: attachments as the ';'-separated list of paths, the instruction text ("[нет]" when there is
// none), the models the request goes to, the chat the editor is linked to.
QString BuildPanelHtml(const QString& attachments, const QString& instruction, const std::vector<ModelEntry>& models,
                       std::uint32_t chatId);

// Shows a panel page in the panel. The first is loaded; each later one changes the page shown in place, so that a
// click the user makes meanwhile still reaches the panel instead of a page being replaced.
void ShowPanelPage(HtmlCtrl* panel, const QString& html);

// "image", "audio", "video", "file" or "unknown" for a lower-case extension without the dot.
QString AttachmentKindWord(const QString& extension);
// The warning rows of one attachment: the models among `models` that cannot take its kind.
QString AttachmentSupportRows(const QString& extension, const std::vector<ModelEntry>& models);

// The onclick script of a file row: the path as a JavaScript string inside a double-quoted HTML attribute.
QString DeleteFileScript(const QString& path);

// The question asked before a file leaves the request.
QString DeleteFileQuestion(const QString& path);

// Where the chooser opens: the folder of the last file chosen in this run, else the user's documents folder
// (their home folder when there is none).
QString AttachmentStartFolder();
void RememberAttachmentFolder(const QString& chosenFile);
// The file chooser as ChooseAttachmentFile shows it (the caller owns it).
QFileDialog* MakeAttachmentFileDialog(QWidget* owner);
// Shows the chooser modally; the chosen file's path, or the empty text.
QString ChooseAttachmentFile(QWidget* owner);
