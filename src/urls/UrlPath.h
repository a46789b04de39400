#pragma once
// The path of a URL as text: its extension, file name and directory part, with the Windows rules
// that the naming of local files relies on (the characters no name may hold, the 260-character
// limit). Native local paths are runtime/PathText's.
#include <QString>

namespace sm::path {

extern const QString kInvalidCharsMessage; // "ファイル名に無効な文字が含まれています"
extern const QString kPathTooLongMessage;  // "指定されたパスが長すぎます"
// The same in English, as the terminal words them (sm::Error::english()).
extern const QString kInvalidCharsEnglish;
extern const QString kPathTooLongEnglish;

// U+0000..U+001F, '"', '<', '>', '|'.
bool HasInvalidPathChars(const QString& text);

// From the last "." to the end, dot included, when no "/" or "\" stands after it; else empty.
// Throws sm::Error(kInvalidCharsMessage) on invalid characters.
QString ExtractFileExt(const QString& text);
// The text after the last "/", "\" or ":" (whole text when none). Throws on invalid characters.
QString ExtractFileName(const QString& text);
// The file name cut before the "." that starts its extension.
QString ExtractFileNameWithoutExt(const QString& text);
// Directory part: blanks at both ends ignored, the text before the last "/" or "\" (empty when
// there is none). Throws on a blank text, on 260 characters or more, and on invalid characters.
QString GetDirectoryName(const QString& text);

} // namespace sm::path
