#pragma once
// One row of the journal, written one way: the walk over its cells (RenderQueryRow in query_row.cpp) gives the
// row's markup, the row's data (its fields only) and the row's shape (its markup with a slot in place of each
// field), so the three never drift apart.
//
// The shape is what the page's rows script makes held rows from: it clones the shape's row, puts the row's number
// in place of kQueryRowIdMarker in the row's attributes (its commands) and each field, in order, in place of its
// slot (a q-f element) as text, a line feed as a line break; a field that is null shows what its slot holds. The
// script knows nothing else of a row.

#include "core/database.h"

#include <QString>

#include <string_view>

// The columns a table's rows show and the commands they carry, made once per table.
struct QueryRowForm {
    bool web = true; // the web view's row (classes); else the light view's (inline styles)
    bool showQuery = false;
    bool showTokens = false;
    bool showModel = false;
    bool showChat = false;
    bool showArrow = true;
    // The commands cut around the row's number; when a command's form does not allow it (split false), each row
    // makes its own and the rows cannot be held as data.
    bool split = false;
    QString openBefore, openAfter, arrowBefore, arrowAfter;

    // The form with its commands made.
    static QueryRowForm Make(bool web, bool showQuery, bool showTokens, bool showModel, bool showChat, bool showArrow);
};

// The number that stands for the row's in the shape's commands.
inline constexpr int kQueryRowIdMarker = 918273645;

// The row's markup; chatName is the name of the row's chat (empty when it has none or it was not found).
void AppendQueryRowMarkup(QString& out, const QueryRowForm& form, const QueryListRow& row, std::string_view chatName);
// The row's data: a JSON array of its fields, the row's number first (see row_parts.h for what a field can hold).
void AppendQueryRowData(QString& out, const QueryRowForm& form, const QueryListRow& row, std::string_view chatName);
// The rows' shape, as a template element of class "row-shape" (only for a split form).
QString QueryRowShapeHtml(const QueryRowForm& form);

// The content of the "Запрос" cell: the name's first three lines, else the first 500 bytes of the query on one
// line (cut on a character boundary, "&hellip;" when something was cut), else a grey "(без названия)".
QString QuerySnippetHtml(std::string_view name, std::string_view query);

// Local time as "%d.%m.%Y %H:%M:%S"; empty when the time has no local form.
QString QueryTimeText(std::int64_t created);
// The same, appended.
void AppendQueryTimeText(QString& out, std::int64_t created);
