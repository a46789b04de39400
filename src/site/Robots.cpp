#include "site/Robots.h"

#include <QList>

namespace sm {

namespace {

// Whether pattern ("*" any text, a final "$" the end) matches the start of path.
bool Matches(QStringView pattern, QStringView path)
{
    const bool anchored = pattern.endsWith(u'$');
    if (anchored)
        pattern.chop(1);
    // Greedy matching with back-tracking on the last "*", as for shell patterns.
    qsizetype p = 0, s = 0, star = -1, mark = 0;
    while (s < path.size()) {
        if (p < pattern.size() && pattern[p] == u'*') {
            star = p++;
            mark = s;
        } else if (p < pattern.size() && pattern[p] == path[s]) {
            ++p;
            ++s;
        } else if (p == pattern.size() && !anchored) {
            return true; // the pattern is a prefix of what is left
        } else if (star >= 0) {
            p = star + 1;
            s = ++mark;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == u'*')
        ++p;
    return p == pattern.size();
}

} // namespace

RobotsRules RobotsRules::Parse(const QByteArray& text, const QString& agent)
{
    const QString token = agent.section(u'/', 0, 0).trimmed().toLower();
    struct Group {
        QStringList agents;
        QList<Rule> rules;
    };
    QList<Group> groups;
    bool inAgents = false;
    for (QString line : QString::fromUtf8(text).split(u'\n')) {
        const qsizetype hash = line.indexOf(u'#');
        if (hash >= 0)
            line.truncate(hash);
        const qsizetype colon = line.indexOf(u':');
        if (colon < 0)
            continue;
        const QString field = line.left(colon).trimmed().toLower();
        const QString value = line.mid(colon + 1).trimmed();
        if (field == QLatin1String("user-agent")) {
            if (!inAgents || groups.isEmpty())
                groups.append(Group());
            groups.last().agents << value.toLower();
            inAgents = true;
        } else if (field == QLatin1String("allow") || field == QLatin1String("disallow")) {
            inAgents = false;
            if (groups.isEmpty() || value.isEmpty())
                continue; // an empty Disallow forbids nothing
            groups.last().rules.append({value, field == QLatin1String("allow")});
        }
    }
    RobotsRules rules;
    // A group of our own, even one without rules, is all that counts: "*" is only for agents
    // that no group names.
    bool named = false;
    for (const Group& group : groups) {
        if (!token.isEmpty() && group.agents.contains(token)) {
            named = true;
            rules.m_rules << group.rules;
        }
    }
    if (!named) {
        for (const Group& group : groups)
            if (group.agents.contains(QStringLiteral("*")))
                rules.m_rules << group.rules;
    }
    return rules;
}

bool RobotsRules::allows(const QString& pathAndQuery) const
{
    qsizetype longest = -1;
    bool allowed = true;
    for (const Rule& rule : m_rules) {
        if (!Matches(rule.pattern, pathAndQuery))
            continue;
        const qsizetype length = rule.pattern.size();
        if (length > longest || (length == longest && rule.allow)) {
            longest = length;
            allowed = rule.allow;
        }
    }
    return allowed;
}

bool RobotsRules::allows(const Url& url) const
{
    if (allowsAll())
        return true;
    const std::optional<QString>& query = url.query();
    return allows(query ? url.path() + u'?' + *query : url.path());
}

} // namespace sm
