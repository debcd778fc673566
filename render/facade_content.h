#pragma once
// The examples page: a grid of cards read from the cards table of assets.db (core/card_store.h).

#include "core/card_store.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

// Strips spaces, tabs, line feeds and carriage returns at both ends (vertical tab and form feed stay).
QString TrimWide(const QString& text);
// "#F3F6FB".
QString FacadeBackgroundColor();
// The card's background as CSS, or empty for the default gradient.
QString CssGradient(const CardRecord& card);

class FacadeContent {
public:
    // assets.db in the application's assets folder.
    FacadeContent();
    // Any database file; its folder is created when missing.
    explicit FacadeContent(const QString& databasePath);

    // The whole examples page, or its error page; never throws.
    QString Build();

    // Creates the folder, the file and the cards table with its index when missing. Throws.
    void EnsureSchema();
    // Cards with pos above 0, by pos then id. Throws std::runtime_error.
    CardList ReadCards();
    QString CardsHtml(const CardList& cards) const;

    static QString EscapeHtml(const QString& text);
    // EscapeHtml, then each line feed becomes "<br/>".
    static QString EscapeHtmlMultiline(const QString& text);

    static QString ErrorPageHtml(const QString& error);
    static QString EmptyPageHtml();

    const QString& DatabasePath() const { return databasePath_; }
    const QString& InitError() const { return initError_; }

private:
    void Init();

    QString databasePath_;
    QString initError_;
};
