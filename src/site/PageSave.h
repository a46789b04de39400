#pragma once
// The clean-up and save stage of a mirrored page.
#include <QString>

namespace sm::html { class Document; }

namespace sm {

// How saving a page went, with the cause when not every step did.
struct PageSaveOutcome {
    enum class Kind {
        Saved,
        SavedBlocksLeft, // written, but an element of the clean-up pass raised an error; the
                         // page holds whatever blocks the pass could not remove
        NotWritten,      // no file was written (or an earlier one was left as it was)
    } kind = Kind::Saved;
    QString cause; // in words, for the two that are not Saved

    bool written() const { return kind != Kind::NotWritten; }
};

// Removes the sharing and advertising blocks, puts the doctype back, cuts the geoguide blocks
// and writes pageFile in codePage with CR LF line ends.
PageSaveOutcome CleanAndSavePage(html::Document& doc, const QString& pageFile,
                                 const QString& doctypeLine, int codePage);

} // namespace sm
