#include "support/FixtureSite.h"

#include <QFile>
#include <QStringList>
#include <stdexcept>

namespace sm::test {

namespace {

std::string Fill(std::string body, const std::string& key, const std::string& value)
{
    for (auto at = body.find(key); at != std::string::npos; at = body.find(key, at + value.size()))
        body.replace(at, key.size(), value);
    return body;
}

} // namespace

FixtureSite::FixtureSite()
{
    QFile routes(FixturePath(QStringLiteral("site/routes.tsv")));
    if (!routes.open(QIODevice::ReadOnly))
        throw std::runtime_error("routes.tsv of the fixture site is missing");
    const QStringList lines = QString::fromUtf8(routes.readAll()).split(QLatin1Char('\n'));
    for (const QString& line : lines) {
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        const QStringList fields = line.split(QLatin1Char('\t'));
        if (fields.size() != 3)
            throw std::runtime_error("bad line in routes.tsv: " + line.toStdString());
        QString path = fields[0];
        SiteServer* server = &site;
        if (path.startsWith(QLatin1String("cdn:"))) {
            server = &cdn;
            path = path.mid(4);
        }
        std::string body = ReadFixture(QStringLiteral("site/") + fields[2]);
        body = Fill(body, "{{CDN}}", cdnBase().toStdString());
        body = Fill(body, "{{ELSEWHERE}}", elsewhere().toStdString());
        Route route;
        route.path = path.toStdString();
        route.contentType = fields[1].toStdString();
        route.body = body;
        server->add(route);
    }
}

QString FixtureSite::startUrl() const
{
    return site.url("/site/index.html");
}

QString FixtureSite::cdnBase() const
{
    return cdn.url("/");
}

QString FixtureSite::elsewhere() const
{
    return QStringLiteral("http://localhost:%1/elsewhere/").arg(site.port());
}

} // namespace sm::test
