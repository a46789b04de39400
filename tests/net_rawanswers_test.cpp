// The session against answers sent byte for byte by a raw loopback server: a 101 nobody asked
// for, interim answers followed by garbage, a garbage status line, a header line of megabytes,
// compressed bodies whole and cut short. Each answer that cannot be taken fails with its true
// cause in words, as a page and as a file, leaves nothing under the file's name (an earlier file
// there stays as it was) and leaves the session fit for the next fetch.
#include "net/Session.h"
#include "support/Codings.h"
#include "support/RawServer.h"
#include "support/TestUrl.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace sm::net {
// Failure messages name the status in words.
void PrintTo(FetchStatus status, std::ostream* os)
{
    FetchResult result;
    result.status = status;
    result.detail = QStringLiteral("...");
    *os << result.cause().toStdString();
}
} // namespace sm::net

using sm::net::Accept;
using sm::net::FetchResult;
using sm::net::FetchStatus;
using sm::net::Session;
using sm::net::SessionSettings;
using sm::test::Answer200;
using sm::test::Coding;
using sm::test::Encoded;
using sm::test::RawServer;
using sm::test::UrlOf;

namespace {

std::string Gzip(const std::string& bytes)
{
    return Encoded(bytes, Coding::Gzip);
}

// Bytes that compress only about by half, so that a third of the compressed stream decodes to
// a good part of them (not to nothing).
std::string Varied(size_t size)
{
    std::string text;
    unsigned x = 12345;
    while (text.size() < size) {
        x = x * 1103515245u + 12345u;
        text += char('a' + (x >> 16) % 26);
    }
    return text;
}

std::string Chunked(const std::string& body)
{
    char size[32];
    std::snprintf(size, sizeof size, "%zx\r\n", body.size());
    return size + body + "\r\n0\r\n\r\n";
}

// A 200 head with the Content-Type given and the headers after it, each ending in CR LF.
std::string Head200(const std::string& type, const std::string& headers)
{
    return "HTTP/1.1 200 OK\r\nContent-Type: " + type + "\r\n" + headers + "\r\n";
}

struct RawCase {
    std::string name;
    std::function<std::string(const std::string& type)> answer; // for the Content-Type
    FetchStatus status;
    std::string cause; // the cause in words; for Ok, the body that must arrive
};

std::vector<RawCase> Cases()
{
    const std::string body = "\x89PNG\r\n\x1a\n" + Varied(40000);
    const std::string gz = Gzip(body);
    std::string repeated;
    while (repeated.size() < 4 * 1024 * 1024)
        repeated += body.substr(0, 1000);
    const std::string cut = gz.substr(0, gz.size() / 3);
    const std::string gzipCut = "the gzip data is cut short";
    const auto switching = [](const std::string& after) {
        return [after](const std::string&) { return after; };
    };
    const std::string unexpected101 = "unexpected 101 Switching Protocols";
    std::vector<RawCase> cases = {
        {"a 101 and one byte", switching("HTTP/1.1 101 X\r\n\r\nH"), FetchStatus::BadResponse,
         unexpected101},
        {"a 101 and a whole 200 answer",
         [](const std::string& type) {
             return "HTTP/1.1 101 Switching Protocols\r\n\r\n" + Answer200(type, "late body");
         },
         FetchStatus::BadResponse, unexpected101},
        {"an HTTP/1.0 101 and one byte", switching("HTTP/1.0 101 Switching Protocols\r\n\r\nH"),
         FetchStatus::BadResponse, unexpected101},
        {"a 101 and a 404",
         switching("HTTP/1.1 101 Switching Protocols\r\n\r\n"
                   "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n"),
         FetchStatus::BadResponse, unexpected101},
        {"a 101 and nothing after it", switching("HTTP/1.1 101 Switching Protocols\r\n\r\n"),
         FetchStatus::BadResponse, unexpected101},
        {"a 101 with headers", switching("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket"
                                         "\r\nConnection: Upgrade\r\n\r\n\x81\x05hello"),
         FetchStatus::BadResponse, unexpected101},
        {"a garbage status line", switching("FOO BAR BAZ\r\n\r\nhello"),
         FetchStatus::BadResponse, "not an HTTP response"},
        {"a status line of an unknown HTTP version",
         switching("HTTP/9.9 200 OK\r\nContent-Type: image/png\r\n\r\nhello"),
         FetchStatus::BadResponse, "not an HTTP response"},
        {"a 2 MB header line",
         [](const std::string& type) {
             return Head200(type, "X-Long: " + std::string(2 * 1024 * 1024, 'a') + "\r\n") + "body";
         },
         FetchStatus::BadResponse, "a response header line longer than 100 KiB"},
        {"a gzip body cut short at the end of its connection",
         [cut](const std::string& type) {
             return Head200(type, "Content-Encoding: gzip\r\n") + cut;
         },
         FetchStatus::BadEncoding, "undecodable body: " + gzipCut},
        {"a gzip body cut short in whole chunks",
         [cut](const std::string& type) {
             return Head200(type, "Content-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n")
                 + Chunked(cut);
         },
         FetchStatus::BadEncoding, "undecodable body: " + gzipCut},
        {"a deflate body cut short",
         [body](const std::string& type) {
             const std::string z = Encoded(body, Coding::Zlib);
             return Head200(type, "Content-Encoding: deflate\r\n") + z.substr(0, z.size() / 2);
         },
         FetchStatus::BadEncoding, "undecodable body: the deflate data is cut short"},
        {"a gzip body with bytes after its end",
         [gz](const std::string& type) {
             return Head200(type, "Content-Encoding: gzip\r\n") + gz + "junk";
         },
         FetchStatus::BadEncoding, "undecodable body: bytes after the end of the gzip data"},
        {"a brotli body cut short",
         [body](const std::string& type) {
             const std::string br = Encoded(body, Coding::Brotli);
             return Head200(type, "Content-Encoding: br\r\n") + br.substr(0, br.size() / 2);
         },
         FetchStatus::BadEncoding, "undecodable body: the br data is cut short"},
        {"a brotli body with bytes after its end",
         [body](const std::string& type) {
             return Head200(type, "Content-Encoding: br\r\n") + Encoded(body, Coding::Brotli)
                 + "junk";
         },
         FetchStatus::BadEncoding, "undecodable body: bytes after the end of the br data"},
        {"a body that says brotli and is not",
         [](const std::string& type) {
             return Head200(type, "Content-Encoding: br\r\n") + std::string(64, '\xff');
         },
         FetchStatus::BadEncoding, "undecodable body: not br data"},
        {"a body in a coding this client lacks",
         [](const std::string& type) {
             return Head200(type, "Content-Encoding: compress\r\n") + "\x1f\x9d\x90stuff";
         },
         FetchStatus::BadEncoding, "undecodable body: content coding compress is not supported"},
        // Whole compressed bodies arrive decoded, byte for byte.
        {"a whole gzip body",
         [gz](const std::string& type) {
             return Head200(type, "Content-Encoding: gzip\r\n") + gz;
         },
         FetchStatus::Ok, body},
        {"a whole gzip body in chunks",
         [gz](const std::string& type) {
             return Head200(type, "Content-Encoding: x-gzip\r\nTransfer-Encoding: chunked\r\n")
                 + Chunked(gz);
         },
         FetchStatus::Ok, body},
        {"two gzip members one after the other",
         [body](const std::string& type) {
             return Head200(type, "Content-Encoding: gzip\r\n") + Gzip(body.substr(0, 1000))
                 + Gzip(body.substr(1000));
         },
         FetchStatus::Ok, body},
        {"deflate as a zlib stream and as bare data, applied twice",
         [body](const std::string& type) {
             return Head200(type, "Content-Encoding: deflate, Deflate\r\n")
                 + Encoded(Encoded(body, Coding::BareDeflate), Coding::Zlib);
         },
         FetchStatus::Ok, body},
        // Interim answers before the final one, and trailers after its body, are no heads.
        {"a 100 and then the answer",
         [body](const std::string& type) {
             return "HTTP/1.1 100 Continue\r\n\r\n" + Answer200(type, body);
         },
         FetchStatus::Ok, body},
        {"a 103 with headers of its own and then the answer",
         [body](const std::string& type) {
             return "HTTP/1.1 103 Early Hints\r\nContent-Type: text/plain\r\n"
                    "Content-Encoding: gzip\r\n\r\n"
                 + Answer200(type, body);
         },
         FetchStatus::Ok, body},
        {"a chunked body with a trailer that looks like a status line",
         [body](const std::string& type) {
             std::string answer = Head200(type, "Transfer-Encoding: chunked\r\n") + Chunked(body);
             answer.resize(answer.size() - 2); // the blank line goes after the trailers
             return answer + "HTTP/1.1 200 OK: a trailer\r\nContent-Type: " + type + "\r\n\r\n";
         },
         FetchStatus::Ok, body},
        {"a whole brotli body",
         [body](const std::string& type) {
             return Head200(type, "Content-Encoding: br\r\n") + Encoded(body, Coding::Brotli);
         },
         FetchStatus::Ok, body},
        // A few kilobytes that unpack to megabytes: many full chunks out of one piece in.
        {"a small brotli body that unpacks to 4 MB",
         [repeated](const std::string& type) {
             return Head200(type, "Content-Encoding: br\r\n") + Encoded(repeated, Coding::Brotli);
         },
         FetchStatus::Ok, repeated},
        {"a small gzip body that unpacks to 4 MB",
         [repeated](const std::string& type) {
             return Head200(type, "Content-Encoding: gzip\r\n") + Gzip(repeated);
         },
         FetchStatus::Ok, repeated},
        {"gzip under brotli",
         [body](const std::string& type) {
             return Head200(type, "Content-Encoding: gzip, br\r\n")
                 + Encoded(Encoded(body, Coding::Gzip), Coding::Brotli);
         },
         FetchStatus::Ok, body},
        {"a gzip body said to be identity first", // "identity" undoes nothing
         [gz](const std::string& type) {
             return Head200(type, "Content-Encoding: identity, gzip\r\n") + gz;
         },
         FetchStatus::Ok, body},
    };
    for (const int interim : {100, 102, 103, 199}) {
        const std::string code = std::to_string(interim);
        cases.push_back({"a " + code + " and one byte", switching("HTTP/1.1 " + code + " X\r\n\r\nH"),
                         FetchStatus::BadResponse, "no final response after an interim " + code});
    }
    return cases;
}

// The url of every case, as /N.png, and a good file beside them.
class RawAnswers : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        server.page("/good.png", "a good picture", "image/png");
        server.page("/good.html", "<p>a good page</p>");
    }

    QString path(const QString& name) const { return dir.filePath(name); }
    QStringList entries() const
    {
        return QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                                          QDir::Name);
    }

    QTemporaryDir dir;
    RawServer server;
};

QByteArray ReadAll(const QString& fileName)
{
    QFile file(fileName);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(missing)");
}

} // namespace

TEST_F(RawAnswers, AFileFailsWithItsCauseAndLeavesTheEarlierFileAsItWas)
{
    const std::vector<RawCase> cases = Cases();
    for (size_t i = 0; i < cases.size(); ++i) {
        const RawCase& c = cases[i];
        SCOPED_TRACE(c.name);
        const std::string urlPath = "/" + std::to_string(i) + ".png";
        server.answer(urlPath, c.answer("image/png"));
        const QString target = path(QStringLiteral("%1.png").arg(i));
        {
            QFile old(target);
            ASSERT_TRUE(old.open(QIODevice::WriteOnly));
            old.write("the earlier file");
        }
        Session session;
        const FetchResult result =
            session.DownloadFile(UrlOf(server.url(urlPath)), target, Accept::NotHtml);
        EXPECT_EQ(result.status, c.status) << result.cause().toStdString();
        if (c.status == FetchStatus::Ok) {
            const QByteArray saved = ReadAll(target);
            EXPECT_TRUE(saved.toStdString() == c.cause) << saved.size() << " bytes saved";
        } else {
            EXPECT_TRUE(result.cause().startsWith(QString::fromStdString(c.cause)))
                << result.cause().toStdString();
            EXPECT_EQ(ReadAll(target), QByteArray("the earlier file"));
        }
        // No part file stays beside it, and the session goes on.
        EXPECT_EQ(entries().filter(QStringLiteral("%1.png").arg(i)),
                  QStringList{QStringLiteral("%1.png").arg(i)});
        EXPECT_TRUE(session.DownloadFile(UrlOf(server.url("/good.png")), path("good.png"),
                                         Accept::NotHtml)
                        .ok());
        EXPECT_EQ(ReadAll(path("good.png")), QByteArray("a good picture"));
    }
}

TEST_F(RawAnswers, APageFailsWithTheSameCauseAndKeepsNothingOfTheBody)
{
    const std::vector<RawCase> cases = Cases();
    for (size_t i = 0; i < cases.size(); ++i) {
        const RawCase& c = cases[i];
        SCOPED_TRACE(c.name);
        const std::string urlPath = "/" + std::to_string(i) + ".html";
        server.answer(urlPath, c.answer("text/html"));
        Session session;
        QByteArray stream = "before ";
        const FetchResult result =
            session.DownloadToStream(UrlOf(server.url(urlPath)), stream, Accept::Html);
        EXPECT_EQ(result.status, c.status) << result.cause().toStdString();
        if (c.status == FetchStatus::Ok) {
            EXPECT_TRUE(stream.toStdString() == "before " + c.cause)
                << stream.size() << " bytes in the stream";
        } else {
            EXPECT_TRUE(result.cause().startsWith(QString::fromStdString(c.cause)))
                << result.cause().toStdString();
            EXPECT_EQ(stream, QByteArray("before "));
        }
        QByteArray good;
        EXPECT_TRUE(session.DownloadToStream(UrlOf(server.url("/good.html")), good, Accept::Html).ok());
        EXPECT_EQ(good, QByteArray("<p>a good page</p>"));
    }
}

TEST_F(RawAnswers, AFileFetchedAheadThatFailsPlacesNothing)
{
    // Fetched ahead, a file takes a name nobody has yet as soon as it is whole: one that is not
    // whole never does, and the later call gives its cause.
    const std::vector<RawCase> cases = Cases();
    for (size_t i = 0; i < cases.size(); ++i) {
        const RawCase& c = cases[i];
        if (c.status == FetchStatus::Ok)
            continue;
        SCOPED_TRACE(c.name);
        const std::string urlPath = "/ahead" + std::to_string(i) + ".png";
        server.answer(urlPath, c.answer("image/png"));
        const QString target = path(QStringLiteral("ahead%1.png").arg(i));
        Session session;
        session.fetchAheadToFile(UrlOf(server.url(urlPath)), target, Accept::NotHtml);
        const FetchResult result =
            session.DownloadFile(UrlOf(server.url(urlPath)), target, Accept::NotHtml);
        EXPECT_EQ(result.status, c.status) << result.cause().toStdString();
        EXPECT_TRUE(result.cause().startsWith(QString::fromStdString(c.cause)))
            << result.cause().toStdString();
        EXPECT_EQ(server.hits(urlPath), 1);
        EXPECT_EQ(entries().filter(QStringLiteral("ahead%1.png").arg(i)), QStringList());
    }
}

TEST_F(RawAnswers, AServerThatClosesEachConnectionUnsaidLosesNoFetch)
{
    // Each answer announces its length and no "Connection: close", so the connection looks fit
    // for the next request; the server closes it all the same. The fetches that follow, one
    // after another with the event loop running between them (the close arrives while the
    // connection waits) and ahead of their use, each come on a connection of their own.
    const auto answer = [](const std::string& body) {
        return "HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nContent-Length: "
            + std::to_string(body.size()) + "\r\n\r\n" + body;
    };
    const int kFiles = 8;
    for (int i = 0; i < kFiles; ++i)
        server.answer("/kept" + std::to_string(i) + ".png", answer("picture " + std::to_string(i)));
    for (const bool ahead : {false, true}) {
        SCOPED_TRACE(ahead ? "fetched ahead" : "one after another");
        Session session;
        const auto target = [&](int i) {
            return path(QStringLiteral("%1-%2.png").arg(ahead ? "ahead" : "single").arg(i));
        };
        if (ahead) {
            for (int i = 0; i < kFiles; ++i)
                session.fetchAheadToFile(UrlOf(server.url("/kept" + std::to_string(i) + ".png")),
                                         target(i), Accept::NotHtml);
        }
        for (int i = 0; i < kFiles; ++i) {
            const FetchResult result = session.DownloadFile(UrlOf(
                server.url("/kept" + std::to_string(i) + ".png")), target(i), Accept::NotHtml);
            EXPECT_EQ(result.status, FetchStatus::Ok) << result.cause().toStdString();
            EXPECT_EQ(ReadAll(target(i)), QByteArray::fromStdString("picture " + std::to_string(i)));
            QEventLoop pause;
            QTimer::singleShot(20, &pause, &QEventLoop::quit);
            pause.exec();
        }
    }
}
