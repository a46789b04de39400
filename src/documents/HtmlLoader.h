#pragma once
// The HTML document loader on bytes already fetched: code page detection, decoding, DOCTYPE
// line, the conditional comment fix-up, and the write into a document. No network here; the
// fetch of a page is site/PageFetch.h.
#include <QByteArray>
#include <QString>

namespace sm::html { class Document; }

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

// Detects and decodes page bytes already fetched and writes them into doc, in knownCodePage
// when it is not 0. failure, when given, receives why a load failed.
bool LoadHtmlFromBytes(const QByteArray& bytes, html::Document& doc, QString& doctypeLine,
                       int& codePage, QString* failure = nullptr, int knownCodePage = 0);

} // namespace sm
