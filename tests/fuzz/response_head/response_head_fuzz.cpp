// The response head reader on raw HTTP answers: the status line, header lines and their
// continuations, as libcurl hands them over one line at a time (a new "HTTP/" line starts a new
// response, a blank line ends the head). The reason holds no control character, a header's
// value is the trimmed text after its first colon, cut at a NUL, and a name never given is
// absent.
#include "FuzzCheck.h"

#include "net/Transfers.h"

#include <QByteArrayView>

#include <map>

namespace {

using sm::net::detail::ResponseHead;

QByteArray CutAtNul(const QByteArray& value)
{
    const qsizetype nul = value.indexOf('\0');
    return nul < 0 ? value : value.left(nul);
}

// What the head must say of each header: the first value of each name, as long as no
// continuation line went on it.
struct Expected {
    QByteArray name;
    QByteArray value;
    bool continued = false;
};

void Check(const ResponseHead& head, const std::vector<Expected>& headers)
{
    for (const char c : head.reason)
        SM_FUZZ_CHECK(uchar(c) >= 0x20 && uchar(c) != 0x7F); // no control character
    SM_FUZZ_CHECK(head.reason == head.reason.trimmed());
    std::map<QByteArray, bool> seen; // lower-case name: a later header of the same name
    for (const Expected& e : headers) {
        const QByteArray key = e.name.toLower();
        const bool first = seen.find(key) == seen.end();
        seen[key] = true;
        bool present = false;
        const QByteArray value = head.value(e.name.constData(), &present);
        SM_FUZZ_CHECK(present);
        SM_FUZZ_CHECK(!value.contains('\0'));
        if (first && !e.continued)
            SM_FUZZ_CHECK_EQ(value, CutAtNul(e.value));
    }
    bool present = true;
    SM_FUZZ_CHECK(head.value("X-Never-Sent-\x01", &present).isEmpty() && !present);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray input = smfuzz::Bytes(data, size);
    ResponseHead head;
    std::vector<Expected> headers;
    bool inHead = false;
    bool anyField = false; // the head holds a field, maybe one without a usable name
    qsizetype from = 0;
    while (from < input.size()) {
        qsizetype end = input.indexOf('\n', from);
        if (end < 0)
            end = input.size();
        QByteArrayView line(input.constData() + from, end - from);
        from = end + 1;
        while (line.endsWith('\r'))
            line.chop(1);
        if (line.startsWith("HTTP/")) {
            head = ResponseHead();
            headers.clear();
            anyField = false;
            head.readStatusLine(line);
            inHead = true;
            continue;
        }
        if (!inHead)
            continue;
        if (line.isEmpty()) {
            Check(head, headers);
            inHead = false;
            continue;
        }
        head.addLine(line);
        // A line that begins with a blank goes on the header before it, if there is one.
        if ((line.startsWith(' ') || line.startsWith('\t')) && anyField) {
            if (!headers.empty())
                headers.back().continued = true;
            continue;
        }
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0)
            continue;
        anyField = true;
        const QByteArray name = line.first(colon).trimmed().toByteArray();
        if (name.isEmpty() || name.contains('\0'))
            continue;
        headers.push_back({name, line.sliced(colon + 1).trimmed().toByteArray()});
    }
    Check(head, headers);
    return 0;
}
