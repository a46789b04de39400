#pragma once
// The end-to-end fixture site of tests/fixtures/site, served on two loopback servers: the site
// itself and a stand-in for the jQuery CDN.
#include "support/SiteServer.h"

#include <QString>

namespace sm::test {

class FixtureSite {
public:
    FixtureSite(); // loads routes.tsv and serves every route, the CDN routes on the second server

    SiteServer site;
    SiteServer cdn;

    QString startUrl() const;  // the site's start page (/site/index.html)
    QString cdnBase() const;   // base URL of the CDN stand-in, ending in "/"
    QString elsewhere() const; // a base URL on a host that the copy does not map
};

} // namespace sm::test
