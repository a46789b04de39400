#include "net/Fetch.h"

#include "net/PartFile.h"
#include "runtime/Error.h"

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QNetworkProxyFactory>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QThreadStorage>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <functional>
#include <memory>
#include <mutex>

namespace sm::net {

namespace {

// Header values are read as into a buffer of 260 UTF-16 units with its terminating NUL: a
// value of 260 characters or more does not fit and counts as not read.
constexpr int kHeaderLimit = 260;
constexpr int kMaxRedirects = 20;
// What a reply may hold unread before Qt stops reading its socket; the readers below drain
// the reply whenever data arrives, so this only bounds memory when the disk falls behind.
constexpr qint64 kReplyBufferSize = 1024 * 1024;
// The largest piece moved from a reply into a file in one write.
constexpr qint64 kFileChunk = 256 * 1024;

// A jar that never stores and never sends a cookie.
class NoCookieJar : public QNetworkCookieJar {
public:
    using QNetworkCookieJar::QNetworkCookieJar;
    QList<QNetworkCookie> cookiesForUrl(const QUrl&) const override { return {}; }
    bool setCookiesFromUrl(const QList<QNetworkCookie>&, const QUrl&) override { return false; }
};

// One manager per thread, kept for the thread's life so that connections are reused.
QNetworkAccessManager& Manager()
{
    static std::once_flag proxyOnce;
    std::call_once(proxyOnce, [] { QNetworkProxyFactory::setUseSystemConfiguration(true); });

    static QThreadStorage<QNetworkAccessManager*> managers;
    if (!managers.hasLocalData()) {
        auto* manager = new QNetworkAccessManager;
        manager->setCookieJar(new NoCookieJar(manager));
        manager->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
        managers.setLocalData(manager);
    }
    return *managers.localData();
}

QNetworkRequest MakeRequest(const QUrl& url)
{
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute,
                         QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::AuthenticationReuseAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
    request.setHeader(QNetworkRequest::UserAgentHeader, QStringLiteral("MyApp"));
    // The body is taken as the server sends it, and its size is checked against
    // Content-Length: no transparent decompression.
    request.setRawHeader("Accept-Encoding", "identity");
    return request;
}

// An http or https URL with a host, or an invalid QUrl.
QUrl WebUrl(const QUrl& url)
{
    if (!url.isValid() || url.host().isEmpty())
        return {};
    const QString scheme = url.scheme();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        return {};
    return url;
}

QUrl ParseWebUrl(const QString& text)
{
    return WebUrl(QUrl(text, QUrl::TolerantMode));
}

// The first value of a response header, cut at a NUL; present tells whether the header is there.
QString HeaderValue(const QNetworkReply& reply, const char* name, bool* present = nullptr)
{
    if (present)
        *present = false;
    for (const auto& header : reply.rawHeaderPairs()) {
        if (header.first.compare(name, Qt::CaseInsensitive) != 0)
            continue;
        if (present)
            *present = true;
        QByteArray value = header.second;
        const qsizetype nul = value.indexOf('\0');
        if (nul >= 0)
            value.truncate(nul);
        return QString::fromUtf8(value);
    }
    return {};
}

bool IsFollowedRedirect(int status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// What to do with a response once its status line and headers are in.
enum class Verdict { Read, Stop, Follow };
// How one request ended.
enum class End { Failed, Stopped, Follow, Complete };

using HeaderStep = std::function<Verdict(QNetworkReply&)>;
// Takes what the reply has available; returns the bytes taken, or -1 to give up.
using BodyStep = std::function<qint64(QNetworkReply&)>;

// One GET of url, waited for in a local event loop so that the caller's window stays live.
// Fails when no response header arrives within the connect time-out, when the body pauses
// longer than the inactivity time-out, on any transfer error and on a body shorter (or longer)
// than its Content-Length.
End RunRequest(const QUrl& url, const HeaderStep& onHeaders, const BodyStep& onBody)
{
    const FetchSettings settings = Settings();
    QNetworkReply* reply = Manager().get(MakeRequest(url));
    reply->setReadBufferSize(kReplyBufferSize);

    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    bool over = false;
    bool headersTaken = false;
    qint64 received = 0;
    End end = End::Failed;

    const auto finish = [&](End how) {
        if (over)
            return;
        over = true;
        end = how;
        timer.stop();
        loop.quit();
    };
    // True once the headers are in and the body is wanted.
    const auto takeHeaders = [&]() {
        if (over)
            return false;
        if (headersTaken)
            return true;
        if (!reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid())
            return false;
        headersTaken = true;
        switch (onHeaders(*reply)) {
        case Verdict::Stop:
            finish(End::Stopped);
            return false;
        case Verdict::Follow:
            finish(End::Follow);
            return false;
        case Verdict::Read:
            break;
        }
        timer.start(settings.inactivityTimeoutMs);
        return true;
    };
    const auto drain = [&]() {
        if (!takeHeaders() || reply->bytesAvailable() <= 0)
            return;
        const qint64 taken = onBody(*reply);
        if (taken < 0) {
            finish(End::Failed);
            return;
        }
        received += taken;
        timer.start(settings.inactivityTimeoutMs);
    };

    QObject::connect(reply, &QNetworkReply::metaDataChanged, &loop, [&] { takeHeaders(); });
    QObject::connect(reply, &QNetworkReply::readyRead, &loop, drain);
    QObject::connect(reply, &QNetworkReply::finished, &loop, [&] {
        drain();
        if (over)
            return;
        if (!headersTaken || reply->error() != QNetworkReply::NoError) {
            finish(End::Failed);
            return;
        }
        bool known = false;
        const qint64 length = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&known);
        finish(known && length != received ? End::Failed : End::Complete);
    });
    QObject::connect(&timer, &QTimer::timeout, &loop, [&] { finish(End::Failed); });

    timer.start(settings.connectTimeoutMs);
    if (!over)
        loop.exec();

    QObject::disconnect(reply, nullptr, &loop, nullptr);
    if (reply->isRunning())
        reply->abort();
    delete reply;
    return end;
}

// Fetches url with redirects followed. accept runs once, for the response whose body will be
// read, and may still refuse it; body takes the bytes as they arrive.
bool Fetch(const QString& url, bool htmlOnly, const std::function<bool()>& accept,
           const BodyStep& body)
{
    QUrl current = ParseWebUrl(url);
    if (!current.isValid())
        return false;
    for (int hop = 0; hop <= kMaxRedirects; ++hop) {
        QUrl next;
        const auto onHeaders = [&](QNetworkReply& reply) {
            bool ok = false;
            const int status =
                reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(&ok);
            if (!ok)
                return Verdict::Stop;
            if (IsFollowedRedirect(status)) {
                const QString location = HeaderValue(reply, "Location");
                if (!location.isEmpty())
                    next = WebUrl(current.resolved(QUrl(location, QUrl::TolerantMode)));
                return next.isValid() ? Verdict::Follow : Verdict::Stop;
            }
            if (status < 200 || status > 299)
                return Verdict::Stop;
            bool present = false;
            const QString type = HeaderValue(reply, "Content-Type", &present);
            if (!present || type.size() >= kHeaderLimit)
                return Verdict::Stop;
            const bool html = type.left(9) == QLatin1String("text/html");
            if (html != htmlOnly)
                return Verdict::Stop;
            return accept() ? Verdict::Read : Verdict::Stop;
        };
        const End end = RunRequest(current, onHeaders, body);
        if (end != End::Follow)
            return end == End::Complete;
        current = next;
    }
    return false;
}

} // namespace

FetchSettings& Settings()
{
    static FetchSettings settings;
    return settings;
}

QString GetRedirectUrl(const QString& url)
{
    const QUrl target = ParseWebUrl(url);
    if (!target.isValid())
        return url;
    QString location;
    RunRequest(
        target,
        [&](QNetworkReply& reply) {
            location = HeaderValue(reply, "Location");
            return Verdict::Stop; // the body is never needed
        },
        [](QNetworkReply&) { return qint64(0); });
    if (!location.isEmpty() && location.size() < kHeaderLimit && location == url + QLatin1Char('/'))
        return location;
    return url;
}

bool DownloadToStream(const QString& url, QByteArray& stream, bool htmlOnly)
{
    const auto body = [&stream](QNetworkReply& reply) {
        qint64 taken = 0;
        for (qint64 available = reply.bytesAvailable(); available > 0;
             available = reply.bytesAvailable()) {
            const qsizetype old = stream.size();
            const qsizetype wanted = old + available;
            if (stream.capacity() < wanted)
                stream.reserve(std::max(wanted, stream.capacity() * 2));
            stream.resize(wanted);
            const qint64 got = reply.read(stream.data() + old, available);
            stream.resize(old + std::max<qint64>(got, 0));
            if (got <= 0)
                break;
            taken += got;
        }
        return taken;
    };
    return Fetch(url, htmlOnly, [] { return true; }, body);
}

bool DownloadFile(const QString& url, const QString& fileName, bool htmlOnly)
{
    std::unique_ptr<PartFile> file;
    QString failure;
    std::unique_ptr<char[]> chunk;
    const auto fileError = [&] {
        return QStringLiteral("%1 (\"%2\")").arg(file->errorString(), fileName);
    };

    // The file is created only for a response that is going to be written.
    const auto accept = [&] {
        file = std::make_unique<PartFile>(fileName);
        if (!file->open()) {
            failure = fileError();
            return false;
        }
        chunk = std::make_unique<char[]>(kFileChunk);
        return true;
    };
    const auto body = [&](QNetworkReply& reply) {
        qint64 taken = 0;
        for (;;) {
            const qint64 got = reply.read(chunk.get(), kFileChunk);
            if (got <= 0)
                break;
            if (!file->write(chunk.get(), got)) {
                failure = fileError();
                return qint64(-1);
            }
            taken += got;
        }
        return taken;
    };

    const bool whole = Fetch(url, htmlOnly, accept, body);
    if (!failure.isEmpty())
        throw sm::Error(failure); // the part file goes with file
    if (!whole)
        return false;
    if (!file->commit())
        throw sm::Error(fileError());
    return true;
}

} // namespace sm::net
