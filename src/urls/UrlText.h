#pragma once
// URL text operations: parse, percent-encode and rebuild a URL, its query, percent-decoding, and
// the query-field splitter. These follow the URI utilities the program was first written on,
// whose exact results the URL normalisation relies on.
#include <QByteArrayView>
#include <QString>
#include <QStringList>

namespace sm::uri {

struct Uri {
    QString protocol; // scheme as written, without "://"; empty when there is no "://"
    QString username;
    QString password;
    QString host;
    QString port;     // digits after ":" in the authority, empty when none
    QString path;     // begins and ends with "/" ("/" when the rest has no "/")
    QString document; // what follows the last "/" of the path
    QString params;   // query without "?", up to "#"
    QString bookmark; // fragment without "#"
};

// Parse: backslashes after the first ":" and before the first "?" or "#" become "/" (except the
// two right after that ":" when both are slashes or backslashes), then the fields are cut.
Uri Parse(const QString& url);
// scheme "://" host [":" port unless default for the scheme] path document ["?" query].
// Throws sm::Error("Protocol field is empty") / sm::Error("Host field is empty").
QString Rebuild(const Uri& uri);
// Percent-encodes path and document (code <= 32, >= 128 and * < > # % " { } | \ ^ [ ] ` +) and
// the query (the same set without "+"), each byte of the UTF-8 form as "%XX"; then rebuilds.
QString Encode(const QString& url);
// The same, except that a "%" followed by two hexadecimal digits is left as the escape it is:
// for a URL that a user types or pastes from an address bar, which copies it encoded already.
// A "%" without two digits after it is still encoded as "%25".
QString EncodeKeepingEscapes(const QString& url);
QString PathEncode(const QString& text);
QString ParamsEncode(const QString& text);
// Appends every byte of bytes as "%XX", with upper-case hexadecimal digits.
void AppendPercentEscaped(QString& out, QByteArrayView bytes);

// Percent-decoding into UTF-8 bytes, read back as UTF-8 (invalid sequences give U+FFFD):
// "%uXXXX" is a UTF-16 unit, "%XX" a byte, an escape with bad digits adds nothing (its characters
// are consumed), every other character adds its low 8 bits. "+" is unchanged.
QString URLDecode(const QString& text);
// Same, except that a character above U+007F that was not percent-encoded is kept whole.
QString URLDecodeKeepingRaw(const QString& text);

// The query of a URL: text after the first "?" up to the first "#" after it; empty otherwise.
QString Params(const QString& url);

struct FieldSplitOptions {
    QString separators;       // the splitter adds CR and LF
    QString leadingBlanks;    // the splitter adds CR and LF
    bool decode = true;       // decode each field as an HTML form value in the ANSI code page
    bool stripQuotes = false;
};
// Cuts text into fields; see the field splitter rules. Throws sm::Error on a bad "%" escape.
QStringList SplitHttpFields(const QString& text, const FieldSplitOptions& options);

} // namespace sm::uri
