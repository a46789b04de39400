#pragma once
// The HTML document loader: fetch, code page detection, decoding, DOCTYPE line, the conditional
// comment fix-up, and the write into a document.
#include "net/FetchResult.h"

#include <QByteArray>
#include <QString>

namespace sm::html { class Document; }
namespace sm::net { class Session; }

namespace sm {

constexpr int kDetectHtml = 8; // the detection flag the loader passes

// Code page of text bytes by detection alone (uchardet), mapped to a code page number; the ANSI
// code page when the detector gives no answer, pure ASCII, or a charset without a converter here.
// No byte-order mark or <meta> logic. EUC-JP comes out as 51932, ISO-2022-JP as 50220, Shift_JIS
// as 932. Throws sm::Error only when the detector cannot be created.
int DetectTextCodePage(const QByteArray& bytes);

// Code page of raw page bytes: a byte-order mark; else, when flags hold kDetectHtml, the
// <meta charset> / http-equiv prescan of the HTML standard over the first 1024 bytes; else
// DetectTextCodePage.
int DetectStreamCodePage(int flags, const QByteArray& bytes);

// How a page load went: the fetch (where the page landed after redirects; NotModified for a page
// the copy held unchanged), the page's bytes as they came, and why the page could not be used,
// in words, when it could not.
struct PageLoad {
    net::FetchResult fetch;
    QByteArray body;
    QString failure;
};

// The fetch part of LoadHtmlDocument: fetches url (HTML only) into load; false, with the
// failure in words, when the fetch gave no page.
bool FetchPage(net::Session& session, const QString& url, PageLoad& load);

// Fetches url (HTML only) through session, detects and decodes it, and writes it into doc.
// False on any failure; the out-values are untouched when the fetch fails.
bool LoadHtmlDocument(net::Session& session, const QString& url, html::Document& doc,
                      QString& doctypeLine, int& codePage, PageLoad* load = nullptr);

// The decoding and fix-up part of LoadHtmlDocument on bytes already fetched (no network),
// in knownCodePage when it is not 0. failure, when given, receives why a load failed.
bool LoadHtmlFromBytes(const QByteArray& bytes, html::Document& doc, QString& doctypeLine,
                       int& codePage, QString* failure = nullptr, int knownCodePage = 0);

} // namespace sm
