#include "net/FetchOutcomes.h"

#include <iterator>

namespace sm::net {

namespace {

using F = CauseForm;
using K = FetchKind;
using R = FetchRetry;

// One row per status, in the order of the enum (checked below).
constexpr FetchOutcome kOutcomes[] = {
    {FetchStatus::Ok, "ok", "fetched", F::Words, K::Success, R::Never},
    {FetchStatus::NotModified, "not-modified", "not modified", F::Words, K::Success, R::Never},
    {FetchStatus::HttpError, "http-error", "HTTP", F::HttpStatus, K::Failure, R::ServerErrors},
    {FetchStatus::Refused, "refused", "refused", F::ContentType, K::Failure, R::Never},
    {FetchStatus::BadRedirect, "bad-redirect", "bad redirect", F::WordsAndDetail, K::Failure,
     R::Never},
    {FetchStatus::TooManyRedirects, "too-many-redirects", "too many redirects", F::Words,
     K::Failure, R::Never},
    {FetchStatus::NotWebUrl, "not-web-url", "not an http or https URL", F::Words, K::Local,
     R::Never},
    {FetchStatus::HostNotFound, "host-not-found", "host not found", F::Words, K::Failure,
     R::Never},
    {FetchStatus::ConnectionRefused, "connection-refused", "connection refused", F::Words,
     K::Failure, R::Always},
    {FetchStatus::Certificate, "certificate", "certificate", F::WordsAndDetail, K::Failure,
     R::Never},
    {FetchStatus::Tls, "tls", "secure connection failed", F::WordsAndDetail, K::Failure,
     R::Never},
    {FetchStatus::TimedOut, "timed-out", "timed out", F::WordsAndDetail, K::Failure, R::Always},
    {FetchStatus::TooSlow, "too-slow", "too slow", F::WordsAndDetail, K::Failure, R::Always},
    {FetchStatus::TooLarge, "too-large", "too large", F::Words, K::Failure, R::Never},
    {FetchStatus::QuotaExceeded, "quota-exceeded", "quota exceeded", F::Words, K::Quota,
     R::Never},
    {FetchStatus::BadEncoding, "bad-encoding", "undecodable body", F::WordsAndDetail,
     K::Failure, R::Never},
    {FetchStatus::BadResponse, "bad-response", "bad response", F::DetailOrWords, K::Failure,
     R::Never},
    {FetchStatus::Connection, "connection", "connection failed", F::WordsAndDetail, K::Failure,
     R::Always},
    {FetchStatus::WriteFailed, "write-failed", "cannot write the file", F::DetailOrWords,
     K::Local, R::Never},
    {FetchStatus::Cancelled, "cancelled", "cancelled", F::Words, K::Cancelled, R::Never},
};

constexpr bool EveryStatusInItsPlace()
{
    for (std::size_t i = 0; i < std::size(kOutcomes); ++i)
        if (static_cast<std::size_t>(kOutcomes[i].status) != i)
            return false;
    return std::size(kOutcomes) == static_cast<std::size_t>(FetchStatus::Cancelled) + 1;
}
static_assert(EveryStatusInItsPlace(), "one row per FetchStatus, in the enum's order");

} // namespace

const FetchOutcome& OutcomeOf(FetchStatus status)
{
    return kOutcomes[static_cast<std::size_t>(status)];
}

bool IsRemembered(FetchStatus status)
{
    return OutcomeOf(status).kind == FetchKind::Failure;
}

bool IsWorthAnotherTry(FetchStatus status, int httpStatus)
{
    switch (OutcomeOf(status).retry) {
    case FetchRetry::Never:
        return false;
    case FetchRetry::Always:
        return true;
    case FetchRetry::ServerErrors:
        return httpStatus >= 500 && httpStatus <= 599;
    }
    return false;
}

FetchKind FetchResult::kind() const
{
    return OutcomeOf(status).kind;
}

QString FetchResult::cause() const
{
    const FetchOutcome& row = OutcomeOf(status);
    const QString words = QString::fromLatin1(row.words);
    switch (row.form) {
    case CauseForm::Words:
        return words;
    case CauseForm::WordsAndDetail:
        return detail.isEmpty() ? words : words + QStringLiteral(": ") + detail;
    case CauseForm::DetailOrWords:
        return detail.isEmpty() ? words : detail;
    case CauseForm::HttpStatus:
        return detail.isEmpty() ? QStringLiteral("%1 %2").arg(words).arg(httpStatus)
                                : QStringLiteral("%1 %2 %3").arg(words).arg(httpStatus).arg(detail);
    case CauseForm::ContentType:
        return detail.isEmpty() ? words + QStringLiteral(": no Content-Type")
                                : words + QStringLiteral(": Content-Type ") + detail;
    }
    return words;
}

} // namespace sm::net
