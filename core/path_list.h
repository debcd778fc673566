#pragma once
// ';'-separated lists of paths (and of model ids), and the classification of attachments by extension.

#include <QString>

#include <string>
#include <vector>

using PathList = std::vector<QString>;

PathList MakePathList(const QString& text);
void SplitPathList(PathList& list, const QString& text);
QString JoinPathList(const PathList& list);
// A list of attachments, whose entries are absolute paths: a piece after a ';' that is no absolute path belongs to
// the entry before it, so a file name holding ';' stays whole. The stored text is the same ';'-joined list.
PathList MakeAttachmentList(const QString& text);
void SplitAttachmentList(PathList& list, const QString& text);
void RemoveFromPathList(PathList& list, const QString& entry);

// Extension of the file name without the dot, ASCII lower case; empty when there is none.
std::string ExtensionOf(const std::string& utf8Path);
QString FileNameOf(const QString& path);

// "image_url", "input_audio", "video_url", "file" or empty.
std::string ContentPartTypeFor(const std::string& utf8Path);
std::string MimeTypeFor(const std::string& utf8Path);

// For "data:<type>/<sub>;base64,<payload>": returns <sub> and leaves only the payload in dataUrl.
std::string SplitDataUrl(std::string& dataUrl);
