/*
 * Checks the table that turns a code fence's language key into its label: FillLanguageNames adds
 * fixed key-to-label pairs to a LanguageNames map without replacing keys already there, and
 * StandardLanguageNames holds the same pairs as a fresh fill.
 */
#include "render/language_names.h"

#include <gtest/gtest.h>

TEST(LanguageNames, TableHoldsTheKnownPairs)
{
    LanguageNames names;
    FillLanguageNames(names);
    // Exactly 197 pairs; adding or removing a language changes this count.
    EXPECT_EQ(names.size(), 197u);
    const std::pair<const char*, const char*> samples[] = {
        {"1c", "1C"},
        {"accesslog", "Access Log"},
        {"capnproto", "Cap'n Proto"},
        {"cpp", "C++"},
        {"csharp", "C#"},
        {"json", "JSON"},
        {"latex", "LaTeX"},
        {"mojolicious", "Mojo::Mojo"},
        {"plaintext", "Plain Text"},
        {"sh", "Command Prompt"},
        {"vbscript-html", "VBScript (HTML)"},
        {"zephir", "Zephir"},
    };
    for (const auto& [key, label] : samples)
        EXPECT_EQ(names[key], label) << key;
    for (const auto& [key, label] : names) {
        EXPECT_FALSE(label.empty()) << key;
        for (const char c : key)
            EXPECT_FALSE(c >= 'A' && c <= 'Z') << key;
    }
    // Keys are all lower case, so "Json" is no key and lookups must match case exactly.
    EXPECT_EQ(names.count("Json"), 0u);
}

TEST(LanguageNames, FillKeepsExistingEntriesAndSharedTableMatches)
{
    LanguageNames names{{"json", "mine"}};
    FillLanguageNames(names);
    EXPECT_EQ(names["json"], "mine");
    LanguageNames fresh;
    FillLanguageNames(fresh);
    EXPECT_EQ(StandardLanguageNames(), fresh);
}
