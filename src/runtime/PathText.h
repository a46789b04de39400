#pragma once
// Path text operations. The URL-side operations keep the Windows rules that the rest of the
// program relies on (invalid characters, the 260-character limit); the local-path operations
// work on native paths, where "/" is the separator and there is no drive part.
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

// --- native local paths ---
// The path with its extension (as ExtractFileExt finds it) replaced by ext.
QString ChangeFileExt(const QString& path, const QString& ext);
// Folder of a file path: text up to the last "/", without it unless it is the root "/".
QString ExtractFileDir(const QString& filePath);
// Parent of a folder path that ends in "/": drop that "/", keep up to and including the last "/".
QString ParentFolder(const QString& folder);
// Drive part of a path: always empty on this platform.
QString DrivePart(const QString& path);
// Creates the folder and its missing parents; reports failure only by the result.
bool ForceDirectories(const QString& folder);
// Folder of the program file, ending in "/".
QString ProgramDir();

} // namespace sm::path
