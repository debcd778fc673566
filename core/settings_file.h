#pragma once
// The params.dat format: a header string ("ADF0.1") and eight section records, little-endian, strings as a
// u32 count of UTF-16 units followed by the units.

#include "core/settings_store.h"

#include <QByteArray>
#include <QString>

#include <cstdint>

// The most UTF-16 units one string may have.
inline constexpr std::uint32_t kSettingsMaxStringUnits = 104857600;
// The deepest nesting of Sub sections a file may have (none is used).
inline constexpr int kSettingsMaxDepth = 32;
inline const QString kSettingsHeader = QStringLiteral("ADF0.1");

enum class SettingsReadStatus {
    Ok, // header and all eight sections read
    NoFile, // cannot be opened
    BadHeader, // too short for its header, header too long, or not "ADF0.1"
    BadBody, // an error inside the sections; what was read before it is in the store
};

// Parses params.dat bytes into the store's sections (the store's lock must be held).
SettingsReadStatus ParseSettingsBytes(const QByteArray& bytes, SettingsTree& store);
// The file image of the store (lock held); passwordField replaces s0.g0.text2 when it is set.
QByteArray SerializeSettings(const SettingsTree& store, const std::optional<QString>& passwordField = std::nullopt);

class SettingsFile {
public:
    explicit SettingsFile(QString path)
        : path_(std::move(path))
    {
    }

    // 1 when the header was "ADF0.1" (the sections were then read, completely or up to an error, which sets the
    // store's error flag); -1 when the file cannot be opened or its header is wrong.
    int Read(SettingsTree& store);
    SettingsReadStatus LastStatus() const { return status_; }
    const QString& Header() const { return header_; }

    // Atomic, mode 0600. False when nothing was written. Through a link, the file it leads to is replaced keeping
    // its owner and mode (ReplaceFileKeepingOwner).
    bool Write(const SettingsTree& store, const std::optional<QString>& passwordField = std::nullopt);
    // What a save through a link, killed in the instant its file was named, left beside the link's target; for the
    // start (the profile's own folder is cleared by RemoveStaleTempFiles).
    void RemoveLeftoversBesideTarget() const;

private:
    QString path_;
    QString header_;
    SettingsReadStatus status_ = SettingsReadStatus::NoFile;
};
