/*
 * Turns a tab-separated route table into the routes of two loopback servers, so that a test can
 * mirror a site whose pages refer to a second host. The constructor does all the loading: it picks
 * the server for each line, reads the body from a fixture or an installed font, puts the real base
 * URLs in place of the placeholders and adds the route. Both servers are members, constructed
 * before that loop runs, which lets it ask them for their URLs and port. A missing table, a
 * malformed line or a missing font throws, so no half-loaded site reaches a test.
 */
#include "support/FixtureSite.h"

#include <QFile>
#include <QProcess>
#include <QStringList>
#include <algorithm>
#include <stdexcept>

namespace sm::test {

namespace {

std::string Fill(std::string body, const std::string& key, const std::string& value)
{
    // The search goes on behind the inserted value, so a value that contains the key is not
    // expanded again and the loop ends. With a 7-character key at 10 and a 9-character value, it
    // resumes at 19. The key must not be empty.
    for (auto at = body.find(key); at != std::string::npos; at = body.find(key, at + value.size()))
        body.replace(at, key.size(), value);
    return body;
}

// The bytes of the font file that fc-match picks for pattern; fonts are not kept in the tree.
// fc-match always names some font, a fallback when the family asked for is missing, so the
// family it reports must be the one in the pattern.
std::string FontFile(const QString& pattern)
{
    QProcess match;
    // The format prints the family list, a line break and the file name with nothing after it, so
    // a good answer splits into exactly two parts.
    match.start(QStringLiteral("fc-match"),
                {QStringLiteral("-f"), QStringLiteral("%{family}\n%{file}"), pattern});
    // waitForFinished also returns false when fc-match could not be started, so a missing program
    // ends in the same exception as a missing font.
    const bool ran = match.waitForFinished(10000) && match.exitCode() == 0;
    const QStringList answer = QString::fromUtf8(match.readAllStandardOutput()).split(QLatin1Char('\n'));
    // The family is what stands before the first colon: "Some Sans:bold" is compared as "Some
    // Sans".
    const QString family = pattern.section(QLatin1Char(':'), 0, 0).trimmed();
    // A font may carry several family names, comma-separated.
    const QStringList families = answer.value(0).split(QLatin1Char(','));
    const bool found = std::any_of(families.begin(), families.end(), [&](const QString& name) {
        return name.trimmed().compare(family, Qt::CaseInsensitive) == 0;
    });
    if (!ran || answer.size() != 2 || !found)
        throw std::runtime_error("no font of the family " + family.toStdString() + " for "
                                 + pattern.toStdString() + " (fc-match offers "
                                 + answer.value(0).toStdString()
                                 + "; scripts/setup.sh installs fontconfig and the fonts)");
    QFile font(answer[1]);
    if (!font.open(QIODevice::ReadOnly))
        throw std::runtime_error("cannot read the font file for " + pattern.toStdString());
    const QByteArray bytes = font.readAll();
    // Font data can contain zero bytes, so the length is passed explicitly; building from the
    // pointer alone would stop at the first one.
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

} // namespace

FixtureSite::FixtureSite(const QString& folder) : folder_(folder)
{
    QFile routes(FixturePath(folder + QStringLiteral("/routes.tsv")));
    if (!routes.open(QIODevice::ReadOnly))
        throw std::runtime_error("routes.tsv of the fixture site " + folder.toStdString() + " is missing");
    const QStringList lines = QString::fromUtf8(routes.readAll()).split(QLatin1Char('\n'));
    for (const QString& line : lines) {
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        const QStringList fields = line.split(QLatin1Char('\t'));
        // The three fields are the path, the content type and the source of the body. An empty
        // field still counts, but an extra tab makes the line bad.
        if (fields.size() != 3)
            throw std::runtime_error("bad line in routes.tsv: " + line.toStdString());
        QString path = fields[0];
        SiteServer* server = &site;
        // The prefix only selects the server and is cut off: cdn:/lib.js is served as /lib.js on
        // the second one.
        if (path.startsWith(QLatin1String("cdn:"))) {
            server = &cdn;
            path = path.mid(4);
        }
        std::string body = fields[2].startsWith(QLatin1String("fc:"))
                               ? FontFile(fields[2].mid(3))
                               : ReadFixture(folder + QLatin1Char('/') + fields[2]).toStdString();
        // The servers' addresses are known only at run time, so fixtures carry placeholders. The
        // substitution runs over each body, whatever its content type.
        body = Fill(body, "{{CDN}}", cdnBase().toStdString());
        body = Fill(body, "{{ELSEWHERE}}", elsewhere().toStdString());
        Route route;
        route.path = path.toStdString();
        route.contentType = fields[1].toStdString();
        route.body = body;
        server->add(route);
        // Kept after the substitution, so tests can compare a copy with the very bytes that were
        // served. Routes of the CDN are left out.
        if (server == &site)
            siteRoutes_.push_back(route);
    }
}

QString FixtureSite::startUrl() const
{
    // The folder name is part of the URL path, so routes.tsv has to list its start page as
    // /FOLDER/index.html.
    return site.url("/" + folder_.toStdString() + "/index.html");
}

QString FixtureSite::cdnBase() const
{
    return cdn.url("/");
}

QString FixtureSite::elsewhere() const
{
    return QStringLiteral("http://localhost:%1/elsewhere/").arg(site.port());
}

const std::vector<Route>& FixtureSite::siteRoutes() const
{
    return siteRoutes_;
}

} // namespace sm::test
