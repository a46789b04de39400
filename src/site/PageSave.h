#pragma once
// The clean-up and save stage of a mirrored page.
#include <QString>

namespace sm::html { class Document; }

namespace sm {

// Removes the sharing and advertising blocks, puts the doctype back, cuts the geoguide blocks
// and writes pageFile in codePage with CR LF line ends. False when the page could not be saved.
bool CleanAndSavePage(html::Document& doc, const QString& pageFile, const QString& doctypeLine,
                      int codePage);

} // namespace sm
