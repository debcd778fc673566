#pragma once
// Fragments of the query page (the query block, the model header, provider logos, the two animations) and the
// separator with its scroll-to-top button of the list pages.

#include <QString>

class SettingsTree;

#include <string>
#include <vector>

// What the query block shows of a query document.
struct QueryBlockInput {
    QString queryText;
    QString modelId; // provider/model
    QString modelName;
    QString modelPrename;
    // Maximum widths of the text box and of attached images as CSS length text ("160mm;" padded to six
    // characters): the page width of the document's kind less both margins and 12 mm, respectively 30 mm.
    QString textWidthCss = QStringLiteral("160mm;");
    QString imageWidthCss = QStringLiteral("142mm;");
};

// The input for a query document of the given kind, with the widths of its page setup.
QueryBlockInput MakeQueryBlockInput(const QString& queryText, const QString& modelId, const QString& modelName,
                                    const QString& modelPrename, int kind, const SettingsTree* settings);

// One attached file as a stored request names it (UTF-8): detail is the extension or audio format, or for a
// document its file name; data is the file name inside the assets "files" folder, or for a document its path.
struct QueryAttachment {
    std::string detail;
    std::string data;
    std::string type; // "image_url", "input_audio", "video_url", "file"
};

// The escaped query text as the block shows it (tabs, line breaks and the five HTML characters replaced).
QString QueryTextHtml(const QString& text);

// attachments may be null; reasoningHtml is UTF-8 HTML, empty for none.
QString QueryBlockHtml(const QueryBlockInput& query, const std::vector<QueryAttachment>* attachments,
                       const std::string& reasoningHtml);
QString ModelHeaderHtml(const std::string& modelId, const std::string& prename, const std::string& name);
// " src=\"https://appassets/img/models/<logo>\" " for the provider of the model id.
QString ProviderLogoSrc(const std::string& modelId);

// A complete img element with the catalogue-update animation.
QString ModelsUpdateGifHtml();
// The start of an img element with the waiting animation; the caller adds attributes and ">".
QString WaitingGifHtml();

// The separator line and the scroll-to-top button; id is empty for none.
QString ScrollTopButtonHtml(const QString& id);
