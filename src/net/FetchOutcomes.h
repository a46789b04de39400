#pragma once
// The one list of fetch outcomes: for every FetchStatus, its name, its words in a report and
// its kind, which decides whether the run remembers it, whether a fetch is tried again and how
// the report tells it. Every such decision reads this list rather than its own switch.
#include "net/FetchResult.h"

#include <QString>

namespace sm::net {

// What an outcome means for the run.
enum class FetchKind {
    Success,   // the answer arrived: a body, or a 304 for a current copy
    Failure,   // about the URL: asking again in this run would give the same answer, so the
               // run remembers it and answers later asks itself
    Local,     // on this side or before asking (a file not written, not a web URL): says
               // nothing about the URL and is not remembered
    Quota,     // left out because the run's quota was used up: not remembered; the report
               // tells all of these in one line
    Cancelled, // cut off by a cancel: not remembered, recorded as skipped
};

// Whether a failed try is worth another while the fetch has tries left.
enum class FetchRetry {
    Never,
    Always,       // it may pass: a time-out, a connection that failed or was refused
    ServerErrors, // only when the final HTTP status is 5xx: the server may recover
};

// How a cause is worded from the row's words and the result's detail.
enum class CauseForm {
    Words,          // the words alone
    WordsAndDetail, // "words: detail", or the words alone without a detail
    DetailOrWords,  // the detail as it is, or the words without one
    HttpStatus,     // "HTTP 404 Not Found": the words, the status number and the reason phrase
    ContentType,    // "refused: Content-Type text/html", "refused: no Content-Type"
};

struct FetchOutcome {
    FetchStatus status;
    const char* name;  // a stable name for logs and test labels: "http-error"
    const char* words; // the cause's head in the report
    CauseForm form;
    FetchKind kind;
    FetchRetry retry;
};

// The row of status.
const FetchOutcome& OutcomeOf(FetchStatus status);

// Whether the run remembers a fetch that ended so: a Failure.
bool IsRemembered(FetchStatus status);
// Whether a try that ended with status, and httpStatus from the final response (0 when none
// arrived), is worth another while tries are left.
bool IsWorthAnotherTry(FetchStatus status, int httpStatus);

} // namespace sm::net
