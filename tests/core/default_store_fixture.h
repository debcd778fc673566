#pragma once
// A settings store with the first-start defaults in a temporary folder that is never written anywhere that matters.
#include "core/settings_tree.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <cstdint>
#include <memory>

inline constexpr std::int64_t kNow = 1700000000; // 2023-11-15 01:13:20 in Moscow

class DefaultStore : public ::testing::Test {
protected:
    void SetUp() override
    {
        store = std::make_unique<SettingsTree>(dir.filePath("params.dat"));
        ResetSettingsToDefaults(*store, kNow);
    }
    QTemporaryDir dir;
    std::unique_ptr<SettingsTree> store;
};
