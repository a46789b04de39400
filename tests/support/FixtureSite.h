#pragma once
// An end-to-end fixture site of tests/fixtures, served on two loopback servers: the site itself
// and a stand-in for the jQuery CDN.
#include "support/SiteServer.h"

#include <QString>
#include <vector>

namespace sm::test {

class FixtureSite {
public:
    // Loads tests/fixtures/FOLDER/routes.tsv and serves every route, the CDN routes on the second
    // server. A route's file is a file below FOLDER, or "fc:PATTERN": the font file that fc-match
    // finds for PATTERN on this machine.
    explicit FixtureSite(const QString& folder = QStringLiteral("site"));

    SiteServer site;
    SiteServer cdn;

    QString startUrl() const;  // the site's start page (/FOLDER/index.html)
    QString cdnBase() const;   // base URL of the CDN stand-in, ending in "/"
    QString elsewhere() const; // a base URL on a host that the copy does not map
    const std::vector<Route>& siteRoutes() const; // what the site server serves, as served

private:
    QString folder_;
    std::vector<Route> siteRoutes_;
};

} // namespace sm::test
