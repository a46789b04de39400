#pragma once
// Regular expressions on PCRE2 (QRegularExpression) with the two options the program uses.
#include <QRegularExpression>
#include <QString>
#include <QStringList>

namespace sm::regex {

enum Option { None = 0, IgnoreCase = 1, SingleLine = 2 };
using Options = int;

// One-shot match: true when the pattern matches anywhere. groups is cleared, then holds the whole
// first match at index 0 and group n at index n (an unmatched group as empty text).
bool RegMatch(const QString& pattern, const QString& input, Options options, QStringList& groups);

// The text of every match of pattern in input, in order: the first search, then the next ones.
QStringList AllMatches(const QString& pattern, Options options, const QString& input);

// Expression object: first search, then next searches that start where the previous match ended.
class RegExpr {
public:
    void setPattern(const QString& pattern);
    void setOptions(Options options);
    bool exec(const QString& input);
    bool execNext();
    QString match(int group = 0) const;
    int matchPos() const; // 0-based position of the current match in the input

private:
    QString m_pattern;
    Options m_options = None;
    QString m_input;
    QRegularExpression m_re;
    QRegularExpressionMatch m_match;
    bool m_dirty = true;
};

} // namespace sm::regex
