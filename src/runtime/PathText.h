#pragma once
// Native local path operations, where "/" is the separator and there is no drive part. The path
// of a URL as text is urls/UrlPath's.
#include <QString>

namespace sm::path {

// The path with its extension (from its last "." after the last "/" or "\") replaced by ext.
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
