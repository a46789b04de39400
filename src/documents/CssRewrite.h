#pragma once
// Style sheet rewriting: the cut form of a style sheet and its background images.
#include <QString>
#include <QStringList>

namespace sm {

class ProgressReporter;
namespace net { class Session; }

// Cuts text at ";", "{" and "}" into lines of the cut form; returns the number of lines.
int SplitCssText(const QString& text, QStringList& lines);

// Fetches the GIF, JPEG, PNG and BMP background images of the saved style sheet cssFile
// (fetched from cssUrl) and points them at their local files. Returns the number of lines
// rewritten; 0 when the file does not exist. The file is written only when a line changed.
int ProcessCssFile(net::Session& session, const QString& protocol, const QString& siteHostDir, const QString& siteSourceDir,
                   const QString& siteTopDir, const QString& baseSaveDir,
                   const QString& otherFilesDir, const QString& cssUrl, const QString& cssFile,
                   ProgressReporter* progress);

} // namespace sm
