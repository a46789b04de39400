#pragma once
// HTTP fetch: GET without cache or cookies, user agent "MyApp", proxy from the environment.
#include <QByteArray>
#include <QString>

namespace sm::net {

struct FetchSettings {
    int connectTimeoutMs = 30000;    // no connection (or no response header) in this time fails
    int inactivityTimeoutMs = 30000; // no byte of the body in this time fails
};
// The settings in force for every fetch of this process; tests shorten the time-outs.
FetchSettings& Settings();

// Probes url once without following redirects: the Location value when it is exactly url + "/",
// else url unchanged (also on any failure and for a Location of 260 characters or more).
QString GetRedirectUrl(const QString& url);

// Fetches url (redirects followed, also http -> https) and appends the body to stream. Only a
// status 200..299 with a Content-Type header (under 260 characters) is read; the first 9
// characters of the type must equal "text/html" (case-sensitive) when htmlOnly is set and must
// differ when it is cleared. True when the whole body arrived.
bool DownloadToStream(const QString& url, QByteArray& stream, bool htmlOnly);

// Fetches url as DownloadToStream does, streaming into a temporary file beside fileName that
// replaces fileName only when the whole body arrived; an existing file is otherwise untouched.
// Throws sm::Error when the file cannot be created or written.
bool DownloadFile(const QString& url, const QString& fileName, bool htmlOnly);

} // namespace sm::net
