#pragma once
// Where an https://appassets/ address leads on disk.

#include <QString>

// Maps a path of an https://appassets/ (or appassets:) address to a file inside root; empty when the path
// leaves root, names no regular file, or is malformed. A link in root may lead into the web assets folder
// (where the scripts and fonts are built or installed) and nowhere else.
QString ResolveAssetPath(const QString& root, const QString& urlPath);

// The web assets folder the assets folder links to (kept canonical; empty: none).
void SetLinkedWebAssetsFolder(const QString& folder);
QString LinkedWebAssetsFolder();
