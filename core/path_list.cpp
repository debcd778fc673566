/*
 * Splits and joins ';'-separated path lists, and for attachments glues a piece that is no absolute
 * path back onto the entry before it. Files are classified by extension through two static tables,
 * looked up with a lower-cased key taken from the path's last dot. ContentPartTypeFor and
 * MimeTypeFor share Lookup and ExtensionKey, while ExtensionOf looks only at the name after the
 * last '/'. SplitDataUrl parses a data URL in place.
 */
#include "core/path_list.h"

#include <string_view>
#include <unordered_map>
#include <utility>

PathList MakePathList(const QString& text)
{
    PathList list;
    SplitPathList(list, text);
    return list;
}

// Empty text gives an empty list, but otherwise every ';' splits, so "a;;b" gives three entries
// with an empty middle one and "a;" ends with an empty entry.
void SplitPathList(PathList& list, const QString& text)
{
    list.clear();
    if (text.isEmpty())
        return;
    qsizetype start = 0;
    for (;;) {
        const qsizetype sep = text.indexOf(u';', start);
        if (sep < 0) {
            list.push_back(text.mid(start));
            return;
        }
        list.push_back(text.mid(start, sep - start));
        start = sep + 1;
    }
}

namespace {

// Where an attachment's path starts: "/x", "C:\x", "C:/x" or "\\server\x".
bool StartsAbsolutePath(QStringView piece)
{
    if (piece.startsWith(u'/') || piece.startsWith(u"\\\\"))
        return true;
    // A drive path needs an ASCII letter, a colon and a slash of either kind, so "C:x" or a
    // non-ASCII letter before the colon does not count.
    return piece.size() >= 3 && piece[0].isLetter() && piece[0].unicode() < 0x80 && piece[1] == u':'
           && (piece[2] == u'\\' || piece[2] == u'/');
}

} // namespace

PathList MakeAttachmentList(const QString& text)
{
    PathList list;
    SplitAttachmentList(list, text);
    return list;
}

void SplitAttachmentList(PathList& list, const QString& text)
{
    SplitPathList(list, text);
    PathList whole;
    whole.reserve(list.size());
    for (QString& piece : list) {
        // Example: "/a/b;c.txt;/d" splits into "/a/b", "c.txt" and "/d"; "c.txt" is not absolute,
        // so it joins the entry before it as "/a/b;c.txt", leaving two entries. The first piece
        // and empty pieces always stay entries of their own.
        if (!whole.empty() && !piece.isEmpty() && !StartsAbsolutePath(piece))
            whole.back() += u';' + piece;
        else
            whole.push_back(std::move(piece));
    }
    list = std::move(whole);
}

QString JoinPathList(const PathList& list)
{
    // Reserves the exact length: one separator between each pair of entries plus the entries'
    // lengths, so entries of 2, 3 and 4 characters give 2 + 9 = 11.
    qsizetype total = list.empty() ? 0 : static_cast<qsizetype>(list.size()) - 1;
    for (const QString& entry : list)
        total += entry.size();
    QString text;
    text.reserve(total);
    for (size_t i = 0; i < list.size(); ++i) {
        if (i)
            text += u';';
        text += list[i];
    }
    return text;
}

// Removes every entry equal to the given one, not only the first.
void RemoveFromPathList(PathList& list, const QString& entry) { std::erase(list, entry); }

namespace {

std::string AsciiLower(std::string_view text)
{
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// The lookup key: from the last '.' of the whole path to its end, lower-cased; empty when the dot is missing
// or is the first character.
std::string ExtensionKey(const std::string& path)
{
    // The dot is searched in the whole path, so "/dir.x/file" gives the key ".x/file", which
    // neither table holds.
    const size_t dot = path.rfind('.');
    if (dot == std::string::npos || dot == 0)
        return {};
    return AsciiLower(std::string_view(path).substr(dot));
}

// Built on first call; the keys keep the leading dot because ExtensionKey does.
const std::unordered_map<std::string, std::string>& ContentPartTypes()
{
    static const std::unordered_map<std::string, std::string> table = {
        {".png", "image_url"},  {".jpeg", "image_url"},  {".jpg", "image_url"},   {".webp", "image_url"},
        {".gif", "image_url"},  {".mp3", "input_audio"}, {".wav", "input_audio"}, {".mp4", "video_url"},
        {".mpeg", "video_url"}, {".mpg", "video_url"},   {".pdf", "file"},
    };
    return table;
}

const std::unordered_map<std::string, std::string>& MimeTypes()
{
    static const std::unordered_map<std::string, std::string> table = {
        {".png", "image/png"},
        {".jpeg", "image/jpeg"},
        {".jpg", "image/jpeg"},
        {".webp", "image/webp"},
        {".gif", "image/gif"},
        {".bmp", "image/bmp"},
        {".tiff", "image/tiff"},
        {".tif", "image/tiff"},
        {".svg", "image/svg+xml"},
        {".ico", "image/x-icon"},
        {".mp3", "audio/mpeg"},
        {".wav", "audio/wav"},
        {".ogg", "audio/ogg"},
        {".oga", "audio/ogg"},
        {".flac", "audio/flac"},
        {".aac", "audio/aac"},
        {".m4a", "audio/m4a"},
        {".wma", "audio/x-ms-wma"},
        {".mp4", "video/mp4"},
        {".mpeg", "video/mpeg"},
        {".mpg", "video/mpeg"},
        {".mov", "video/quicktime"},
        {".avi", "video/x-msvideo"},
        {".wmv", "video/x-ms-wmv"},
        {".webm", "video/webm"},
        {".flv", "video/x-flv"},
        {".mkv", "video/x-matroska"},
        {".txt", "text/plain"},
        {".html", "text/html"},
        {".htm", "text/html"},
        {".css", "text/css"},
        {".js", "application/javascript"},
        {".json", "application/json"},
        {".xml", "application/xml"},
        {".pdf", "application/pdf"},
        {".doc", "application/msword"},
        {".docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
        {".xls", "application/vnd.ms-excel"},
        {".xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
        {".ppt", "application/vnd.ms-powerpoint"},
        {".pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
        {".zip", "application/zip"},
        {".rar", "application/vnd.rar"},
        {".7z", "application/x-7z-compressed"},
        {".tar", "application/x-tar"},
        {".gz", "application/gzip"},
        {".exe", "application/octet-stream"},
        {".dll", "application/octet-stream"},
        {".bin", "application/octet-stream"},
    };
    return table;
}

std::string Lookup(const std::unordered_map<std::string, std::string>& table, const std::string& path)
{
    const std::string key = ExtensionKey(path);
    if (key.empty())
        return {};
    const auto it = table.find(key);
    return it == table.end() ? std::string() : it->second;
}

} // namespace

std::string ExtensionOf(const std::string& utf8Path)
{
    // Only the part after the last '/' is searched, so "/dir.x/file" has no extension, and
    // ".bashrc", "." and ".." give empty.
    const size_t slash = utf8Path.rfind('/');
    const std::string_view name
        = slash == std::string::npos ? std::string_view(utf8Path) : std::string_view(utf8Path).substr(slash + 1);
    if (name == "." || name == "..")
        return {};
    const size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0)
        return {};
    return AsciiLower(name.substr(dot + 1));
}

QString FileNameOf(const QString& path)
{
    // Only '/' separates, so a path using '\' comes back whole.
    const qsizetype slash = path.lastIndexOf(u'/');
    return slash < 0 ? path : path.mid(slash + 1);
}

std::string ContentPartTypeFor(const std::string& utf8Path) { return Lookup(ContentPartTypes(), utf8Path); }

std::string MimeTypeFor(const std::string& utf8Path) { return Lookup(MimeTypes(), utf8Path); }

std::string SplitDataUrl(std::string& dataUrl)
{
    // Example: "data:image/png;base64,XYZ" has ';' at 14 and ',' at 21, so the media type
    // "image/png" gives "png" and the string becomes "XYZ". A failed check returns empty and
    // leaves dataUrl untouched.
    if (dataUrl.size() < 5 || dataUrl.compare(0, 5, "data:") != 0)
        return {};
    const size_t semi = dataUrl.find(';');
    const size_t comma = dataUrl.find(',');
    if (semi == std::string::npos || comma == std::string::npos || comma < semi)
        return {};
    const std::string mediaType = dataUrl.substr(5, semi - 5);
    const size_t slash = mediaType.rfind('/');
    // A media type without '/' or ending in '/' is returned whole.
    std::string subtype
        = (slash == std::string::npos || slash + 1 == mediaType.size()) ? mediaType : mediaType.substr(slash + 1);
    dataUrl.erase(0, comma + 1);
    return subtype;
}
