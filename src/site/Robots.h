#pragma once
// The rules of a site's robots.txt for one user agent: which paths a crawler keeps away from.
#include "urls/Url.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace sm {

class RobotsRules {
public:
    RobotsRules() = default; // allows everything
    // The groups of robots.txt text that name agent (the product token of the User-Agent, any
    // letter case) or, when none does, "*".
    static RobotsRules Parse(const QByteArray& text, const QString& agent);

    // Whether a URL path (with its query, percent-encoded as sent) may be fetched: the longest
    // matching Allow or Disallow rule decides, Allow on a tie; "*" matches any text and a final
    // "$" the end, as the robots exclusion standard reads them.
    bool allows(const QString& pathAndQuery) const;
    // allows for the path and query of url, as its request sends them.
    bool allows(const Url& url) const;
    // No rule at all: every path is allowed, so a caller need not even form one.
    bool allowsAll() const { return m_rules.isEmpty(); }

private:
    struct Rule {
        QString pattern;
        bool allow = false;
    };
    QList<Rule> m_rules;
};

} // namespace sm
