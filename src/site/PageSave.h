#pragma once
// The clean-up and save stage of a mirrored page.
#include <QString>

namespace sm::html { class Document; }

namespace sm {

// Removes the sharing and advertising blocks, puts the doctype back, cuts the geoguide blocks
// and writes pageFile in codePage with CR LF line ends. False when the page could not be saved
// (writeError, when given, then says why, naming the file and the system's reason) or the
// removal pass failed (the page was saved; writeError stays empty).
bool CleanAndSavePage(html::Document& doc, const QString& pageFile, const QString& doctypeLine,
                      int codePage, QString* writeError = nullptr);

} // namespace sm
