#include "runtime/Regex.h"

#include "runtime/Error.h"

#include <QHash>

namespace sm::regex {

namespace {

QRegularExpression::PatternOptions ToPatternOptions(Options options)
{
    QRegularExpression::PatternOptions result = QRegularExpression::NoPatternOption;
    if (options & IgnoreCase)
        result |= QRegularExpression::CaseInsensitiveOption;
    if (options & SingleLine)
        result |= QRegularExpression::DotMatchesEverythingOption;
    return result;
}

QRegularExpression Compile(const QString& pattern, Options options)
{
    // The program uses a handful of fixed patterns, many times each (every style sheet line,
    // every list element): each is compiled once per thread.
    thread_local QHash<QString, QRegularExpression> compiled;
    const QString key = QString::number(options) + QLatin1Char(':') + pattern;
    if (const auto found = compiled.constFind(key); found != compiled.cend())
        return *found;
    QRegularExpression re(pattern, ToPatternOptions(options));
    if (!re.isValid()) {
        throw Error(QStringLiteral("正規表現のエラー：%1（位置 - %2）")
                        .arg(re.errorString())
                        .arg(re.patternErrorOffset()),
                    QStringLiteral("regular expression error: %1 (at position %2)")
                        .arg(re.errorString())
                        .arg(re.patternErrorOffset()));
    }
    re.optimize();
    if (compiled.size() >= 64)
        compiled.clear();
    compiled.insert(key, re);
    return re;
}

} // namespace

bool RegMatch(const QString& pattern, const QString& input, Options options, QStringList& groups)
{
    groups.clear();
    const QRegularExpression re = Compile(pattern, options);
    const QRegularExpressionMatch m = re.match(input);
    if (!m.hasMatch())
        return false;
    for (int i = 0; i <= re.captureCount(); ++i)
        groups.append(m.captured(i)); // an unmatched group gives an empty (null) text
    return true;
}

QStringList AllMatches(const QString& pattern, Options options, const QString& input)
{
    RegExpr re;
    re.setPattern(pattern);
    re.setOptions(options);
    QStringList matches;
    for (bool found = re.exec(input); found; found = re.execNext())
        matches << re.match();
    return matches;
}

void RegExpr::setPattern(const QString& pattern)
{
    m_pattern = pattern;
    m_dirty = true;
}

void RegExpr::setOptions(Options options)
{
    m_options = options;
    m_dirty = true;
}

bool RegExpr::exec(const QString& input)
{
    if (m_dirty) {
        m_re = Compile(m_pattern, m_options);
        m_dirty = false;
    }
    m_input = input;
    m_match = m_re.match(m_input);
    return m_match.hasMatch();
}

bool RegExpr::execNext()
{
    if (!m_match.hasMatch())
        return false;
    qsizetype from = m_match.capturedEnd(0);
    if (m_match.capturedLength(0) == 0) {
        // An empty match: step over one character so that the search moves on.
        if (from >= m_input.size()) {
            m_match = QRegularExpressionMatch();
            return false;
        }
        from += (m_input.at(from).isHighSurrogate() && from + 1 < m_input.size()
                 && m_input.at(from + 1).isLowSurrogate())
            ? 2
            : 1;
    }
    if (m_dirty) {
        m_re = Compile(m_pattern, m_options);
        m_dirty = false;
    }
    m_match = m_re.match(m_input, from);
    return m_match.hasMatch();
}

QString RegExpr::match(int group) const
{
    return m_match.hasMatch() ? m_match.captured(group) : QString();
}

int RegExpr::matchPos() const
{
    return m_match.hasMatch() ? int(m_match.capturedStart(0)) : -1;
}

} // namespace sm::regex
