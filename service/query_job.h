#pragma once
// One query carried from its document to the HTML of its page: a new query is assembled, sent, classified,
// stored and filed in the chat catalogue, then rendered like any stored query; a stored query is only read and
// rendered. A job is made on the caller's stack for one RunQueryJob call, on a page worker for a new query and
// on the UI thread for a stored one; any number of jobs may run at once on one context.

#include "service/query_job_state.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

struct QueryJobResult {
    QString html; // the answer section, the error page, or empty
    std::int64_t recordId = 0; // the row shown; for a new query the row it stored, 0 when nothing was stored
};

// A new id for the requests of one send to several models (QueryRequest::sendId): a failure they share is told
// once for the send.
std::uint64_t NewSendId();

// Never throws. Messages the user must see go through NotifyUser.
QueryJobResult RunQueryJob(const QueryContext& ctx, QueryJob& job);

// The parts of the road that tests and other callers use on their own.

// The first maxUnits UTF-16 units, one less when the cut would split a surrogate pair.
QString CutUtf16(const QString& text, qsizetype maxUnits);
// The caption of a query node: the text itself up to 80 units, else its first 75 and "...".
QString QueryNodeTitle(const QString& queryText);
// The start of the query text that an error page quotes (348 units).
QString ErrorPageFragment(const QString& queryText);
// The stored request text without the hidden prompt block that request assembly adds to the system prompt.
std::string CutHiddenPromptBlock(std::string requestJson);
