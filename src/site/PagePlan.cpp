#include "site/PagePlan.h"

#include <QDataStream>
#include <QIODevice>

#include <atomic>

namespace sm {

namespace {

// The first bytes of a packed plan: "SMp" and the version of its layout.
constexpr quint32 kPlanMagic = 0x534d7001;

std::atomic<long> g_pagesRead{0};
std::atomic<long> g_sheetsRead{0};

} // namespace

long PagesRead()
{
    return g_pagesRead.load(std::memory_order_relaxed);
}

void CountPageRead()
{
    g_pagesRead.fetch_add(1, std::memory_order_relaxed);
}

long SheetsRead()
{
    return g_sheetsRead.load(std::memory_order_relaxed);
}

void CountSheetRead()
{
    g_sheetsRead.fetch_add(1, std::memory_order_relaxed);
}

QByteArray PagePlan::pack() const
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out.setVersion(QDataStream::Qt_6_0);
    out << kPlanMagic << context << scope << pageFile << qint32(codePage) << crawlKnown;
    out << quint32(crawlLinks.size());
    for (const CrawlLink& link : crawlLinks)
        out << link.tag << link.page;
    out << quint32(pageLinks.size());
    for (const PageLink& link : pageLinks)
        out << link.url << link.listed << link.absolute << link.params << link.fragment
            << link.written;
    out << quint32(files.size());
    for (const File& file : files)
        out << file.url << file.file << file.listedAs << quint8(file.kind) << file.held;
    return bytes;
}

std::optional<PagePlan> PagePlan::unpack(const QByteArray& bytes)
{
    QDataStream in(bytes);
    in.setVersion(QDataStream::Qt_6_0);
    quint32 magic = 0;
    in >> magic;
    if (magic != kPlanMagic)
        return std::nullopt;
    PagePlan plan;
    qint32 codePage = 0;
    in >> plan.context >> plan.scope >> plan.pageFile >> codePage >> plan.crawlKnown;
    plan.codePage = codePage;
    // A count past what the bytes can hold is damage, not a reason to reserve memory.
    const auto count = [&](quint32& n) {
        in >> n;
        return in.status() == QDataStream::Ok && qsizetype(n) <= bytes.size();
    };
    quint32 n = 0;
    if (!count(n))
        return std::nullopt;
    for (quint32 i = 0; i < n && in.status() == QDataStream::Ok; ++i) {
        CrawlLink link;
        in >> link.tag >> link.page;
        plan.crawlLinks.push_back(std::move(link));
    }
    if (!count(n))
        return std::nullopt;
    for (quint32 i = 0; i < n && in.status() == QDataStream::Ok; ++i) {
        PageLink link;
        in >> link.url >> link.listed >> link.absolute >> link.params >> link.fragment
            >> link.written;
        plan.pageLinks.push_back(std::move(link));
    }
    if (!count(n))
        return std::nullopt;
    for (quint32 i = 0; i < n && in.status() == QDataStream::Ok; ++i) {
        File file;
        quint8 kind = 0;
        in >> file.url >> file.file >> file.listedAs >> kind >> file.held;
        if (kind > quint8(FileKind::ImportSheet))
            return std::nullopt;
        file.kind = FileKind(kind);
        plan.files.push_back(std::move(file));
    }
    if (in.status() != QDataStream::Ok || !in.atEnd())
        return std::nullopt;
    return plan;
}

} // namespace sm
