// robots.txt as a server sends it, and the paths asked about it. Rules with no wildcard match
// the paths they begin, "$" anchors, a leading "*" matches anywhere, and a text without rules
// for us allows everything.
//
// Input: robots.txt text, a path and a pattern, separated by bytes 0x1F (see smfuzz::Fields).
#include "FuzzCheck.h"

#include "site/Robots.h"

namespace {

bool Allows(const QString& pattern, const QString& path)
{
    const QByteArray text = "User-agent: *\nDisallow: " + pattern.toUtf8() + "\n";
    return sm::RobotsRules::Parse(text, QStringLiteral("MyApp/1.0")).allows(path);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QList<QByteArray> fields = smfuzz::Fields(smfuzz::Bytes(data, size), 3);
    const QString path = QString::fromUtf8(fields[1]);

    const sm::RobotsRules rules = sm::RobotsRules::Parse(fields[0], QStringLiteral("MyApp/1.0"));
    const bool allowed = rules.allows(path);
    if (rules.allowsAll())
        SM_FUZZ_CHECK(allowed);
    SM_FUZZ_CHECK_EQ(sm::RobotsRules::Parse(fields[0], QStringLiteral("myapp")).allows(path),
                     allowed);

    // One Disallow rule made of plain characters, matched against the path.
    QString plain = QString::fromUtf8(fields[2]).trimmed();
    for (const QChar special : {u'*', u'$', u'#', u'\n', u'\r'})
        plain.remove(special);
    plain = plain.trimmed();
    if (plain.isEmpty())
        return 0;
    SM_FUZZ_CHECK_EQ(Allows(plain, path), !path.startsWith(plain));
    SM_FUZZ_CHECK_EQ(Allows(plain + QLatin1Char('$'), path), path != plain);
    SM_FUZZ_CHECK_EQ(Allows(QLatin1Char('*') + plain, path), !path.contains(plain));
    SM_FUZZ_CHECK_EQ(Allows(QLatin1Char('*') + plain + QLatin1Char('$'), path),
                     !path.endsWith(plain));
    return 0;
}
