/*
 * Converts between QString and the bytes of numbered Windows code pages through ICU, and finds the
 * code page for a charset name, a byte-order mark or the system locale. Names go through a label
 * table, number prefixes and ICU's aliases to a number, and a second table turns that number into
 * an ICU converter name. Opened converters are kept per thread and shared by the conversions on
 * that thread, so a converter carries its callbacks from one use to the next. Encoding and the
 * encodability test therefore set their own from-Unicode callback before each run, while the
 * decoding callback is set once, at opening.
 */
#include "runtime/CodePages.h"

#include "runtime/AsciiText.h"
#include "runtime/Error.h"

#include <QByteArrayView>

#include <unicode/uchar.h>
#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>
#include <unicode/ucnv_err.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <clocale>
#include <langinfo.h>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace sm::codepage {

namespace {

// Order matters where code pages share a converter: the alias search in FromCharsetName returns
// the first match, so euc-jp-2007 leads to 51932 and not to 20932.
struct PageEntry {
    int codePage;
    const char* converter; // ICU converter name or alias
    const char* decoder = nullptr; // a wider converter for reading, when there is one
};

// Windows code page numbers and the ICU converters that implement them.
constexpr PageEntry kPages[] = {
    {932, "ibm-943_P15A-2003"},   // Windows-31J: Shift_JIS with the Microsoft extensions
    {51932, "euc-jp-2007"},       // EUC-JP
    {20932, "euc-jp-2007"},       // EUC-JP
    // ISO-2022-JP. Reading accepts every form these code pages produce (JIS X 0212, half-width
    // katakana by "ESC ( I" and by SO/SI). Writing stays within ASCII, JIS-Roman and JIS X 0208,
    // the forms that browsers read; anything else is unmappable (a character reference in HTML).
    {50220, "ISO_2022,locale=ja,version=0", "ISO_2022,locale=ja,version=3"},
    {50221, "ISO_2022,locale=ja,version=0", "ISO_2022,locale=ja,version=3"},
    {50222, "ISO_2022,locale=ja,version=0", "ISO_2022,locale=ja,version=3"},
    {936, "windows-936-2000"},    // GBK
    {20936, "ibm-1383_P110-1999"}, // GB2312 (EUC-CN)
    {51936, "ibm-1383_P110-1999"}, // EUC-CN
    {54936, "gb18030"},
    {52936, "HZ"},
    {949, "windows-949-2000"},    // Unified Hangul Code
    {51949, "ibm-970_P110_P110-2006_U2"}, // EUC-KR
    {50225, "ISO_2022,locale=ko,version=0"}, // ISO-2022-KR
    {950, "windows-950-2000"},    // Big5
    {51950, "euc-tw-2014"},       // EUC-TW
    {50227, "ISO_2022,locale=zh,version=0"}, // ISO-2022-CN
    {874, "windows-874-2000"},
    {1250, "windows-1250"},
    {1251, "windows-1251"},
    {1252, "windows-1252"},
    {1253, "windows-1253"},
    {1254, "windows-1254"},
    {1255, "windows-1255"},
    {1256, "windows-1256"},
    {1257, "windows-1257"},
    {1258, "windows-1258"},
    {28591, "ISO-8859-1"},
    {28592, "ISO-8859-2"},
    {28593, "ISO-8859-3"},
    {28594, "ISO-8859-4"},
    {28595, "ISO-8859-5"},
    {28596, "ISO-8859-6"},
    {28597, "ISO-8859-7"},
    {28598, "ISO-8859-8"},
    {38598, "ISO-8859-8-I"},
    {28599, "ISO-8859-9"},
    {28600, "ISO-8859-10"},
    {28601, "ISO-8859-11"},
    {28603, "ISO-8859-13"},
    {28604, "ISO-8859-14"},
    {28605, "ISO-8859-15"},
    {20866, "KOI8-R"},
    {21866, "KOI8-U"},
    {10000, "macintosh"},
    {10007, "x-mac-cyrillic"},
    {10029, "x-mac-centraleurroman"},
    {437, "ibm-437_P100-1995"},
    {850, "ibm-850_P100-1995"},
    {852, "ibm-852_P100-1995"},
    {855, "ibm-855_P100-1995"},
    {866, "ibm-866_P100-1995"},
    {20127, "US-ASCII"},
    {65001, "UTF-8"},
    {65000, "UTF-7"},
    {1200, "UTF-16LE"},
    {1201, "UTF-16BE"},
    {12000, "UTF-32LE"},
    {12001, "UTF-32BE"},
};

enum class Direction { Encode, Decode };

// Gives null for a number outside the table. A page without a decoder of its own uses one
// converter both ways: 932 has the same name for both directions, while 50220 gives version=0 for
// Encode and version=3 for Decode.
const char* ConverterName(int codePage, Direction direction = Direction::Encode)
{
    for (const PageEntry& entry : kPages) {
        if (entry.codePage == codePage)
            return direction == Direction::Decode && entry.decoder ? entry.decoder
                                                                   : entry.converter;
    }
    return nullptr;
}

// Bytes that the code page cannot read become U+FFFD (ICU would give U+001A for some).
void ToUnicodeReplacement(const void* /*context*/, UConverterToUnicodeArgs* args,
                          const char* /*codeUnits*/, int32_t /*length*/,
                          UConverterCallbackReason reason, UErrorCode* status)
{
    // The reasons above UCNV_IRREGULAR only announce a reset, close or clone of the converter. No
    // input stands behind them, so nothing may be written.
    if (reason > UCNV_IRREGULAR)
        return;
    // ICU calls with the error already set in status. It has to be cleared before the write, which
    // does nothing on a failed status, and a cleared status is also what lets the conversion go
    // on.
    static const UChar replacement[] = {0xFFFD};
    *status = U_ZERO_ERROR;
    // The 0 ties U+FFFD to the start of the unreadable bytes, which is the offset that
    // DecodeMapped then records for it.
    ucnv_cbToUWriteUChars(args, replacement, 1, 0, status);
}


// ICU's escape callback passes over a default-ignorable character that the code page lacks
// (U+200B, U+00AD, U+200D, the variation selectors, ...) without writing anything, so the
// character would vanish from the page. Handed to it as illegal input instead, such a character
// is written as a reference like every other one.
void FromUnicodeCharRef(const void* context, UConverterFromUnicodeArgs* args,
                        const UChar* codeUnits, int32_t length, UChar32 codePoint,
                        UConverterCallbackReason reason, UErrorCode* status)
{
    // With the context that Encode registers, U+200B comes out as &#8203; this way.
    if (reason == UCNV_UNASSIGNED && u_hasBinaryProperty(codePoint, UCHAR_DEFAULT_IGNORABLE_CODE_POINT))
        reason = UCNV_ILLEGAL;
    UCNV_FROM_U_CALLBACK_ESCAPE(context, args, codeUnits, length, codePoint, reason, status);
}

// Stops at every character the code page lacks. ICU's own stop callback lets a default-ignorable
// one pass as if it had been written.
void FromUnicodeStop(const void* /*context*/, UConverterFromUnicodeArgs* /*args*/,
                     const UChar* /*codeUnits*/, int32_t /*length*/, UChar32 /*codePoint*/,
                     UConverterCallbackReason /*reason*/, UErrorCode* /*status*/)
{
    // The error code the converter set stays: the conversion ends here.
}

struct ConverterClose {
    void operator()(UConverter* converter) const { ucnv_close(converter); }
};
using ConverterPtr = std::unique_ptr<UConverter, ConverterClose>;

// One open converter per code page, direction and thread, closed when the thread ends.
UConverter* OpenConverter(int codePage, Direction direction = Direction::Encode)
{
    // A converter holds conversion state, so threads must not share one. The cache keeps
    // ownership: a caller must not close the pointer, and the next call for the same page and
    // direction on this thread hands out the same converter again.
    thread_local std::unordered_map<long long, ConverterPtr> cache;
    // Both directions of a page get neighbouring keys: 932 gives 1864 for Encode and 1865 for
    // Decode. The wider type keeps the doubling from overflowing.
    const long long key = (long long)codePage * 2 + (direction == Direction::Decode ? 1 : 0);
    const auto it = cache.find(key);
    if (it != cache.end()) {
        // Drops any shift state or half-read character that an earlier conversion left when it
        // stopped midway. The callbacks are not reset by this.
        ucnv_reset(it->second.get());
        return it->second.get();
    }
    const char* name = ConverterName(codePage, direction);
    // A failure is not remembered, so an unknown or unavailable page is looked up again at every
    // call.
    if (!name)
        return nullptr;
    UErrorCode status = U_ZERO_ERROR;
    UConverter* converter = ucnv_open(name, &status);
    if (U_FAILURE(status) || !converter) {
        if (converter)
            ucnv_close(converter);
        return nullptr;
    }
    // Set at opening for every converter, since no later code replaces the to-Unicode callback.
    ucnv_setToUCallBack(converter, ToUnicodeReplacement, nullptr, nullptr, nullptr, &status);
    if (U_FAILURE(status)) {
        ucnv_close(converter);
        return nullptr;
    }
    // Only a fully set up converter enters the cache. From here the map owns it, which is why the
    // failure paths above close it by hand.
    cache.emplace(key, ConverterPtr(converter));
    return converter;
}

// The throwing form of OpenConverter, for conversions that cannot go on without a converter.
// IsSupported and CanEncode call OpenConverter itself, as they answer false instead.
UConverter* RequireConverter(int codePage, Direction direction = Direction::Encode)
{
    UConverter* converter = OpenConverter(codePage, direction);
    if (!converter)
        throw Error(QStringLiteral("Invalid code page: %1").arg(codePage));
    return converter;
}

// Removes blanks everywhere, not just at the ends, so " UTF - 8 " becomes "utf-8".
QString Normalized(const QString& name)
{
    QString result;
    result.reserve(name.size());
    for (const QChar c : name) {
        if (IsAsciiBlank(c))
            continue;
        result += c.toLower();
    }
    return result;
}

// A label must be written as Normalized would return it, lower-case and without blanks, or no
// lookup can match it. If a label stands twice, the first entry wins, because the map is filled
// with emplace.
struct LabelEntry {
    const char* label;
    int codePage;
};

// The labels of the HTML standard's encoding table, with the Windows code page of each
// encoding, and the names that detectors and older pages use besides.
constexpr LabelEntry kLabels[] = {
    // UTF-8
    {"unicode-1-1-utf-8", 65001}, {"unicode11utf8", 65001}, {"unicode20utf8", 65001},
    {"utf-8", 65001}, {"utf8", 65001}, {"x-unicode20utf8", 65001},
    // IBM866
    {"866", 866}, {"cp866", 866}, {"csibm866", 866}, {"ibm866", 866},
    // ISO-8859-2 .. ISO-8859-15
    {"csisolatin2", 28592}, {"iso-8859-2", 28592}, {"iso-ir-101", 28592}, {"iso8859-2", 28592},
    {"iso88592", 28592}, {"iso_8859-2", 28592}, {"iso_8859-2:1987", 28592}, {"l2", 28592},
    {"latin2", 28592},
    {"csisolatin3", 28593}, {"iso-8859-3", 28593}, {"iso-ir-109", 28593}, {"iso8859-3", 28593},
    {"iso88593", 28593}, {"iso_8859-3", 28593}, {"iso_8859-3:1988", 28593}, {"l3", 28593},
    {"latin3", 28593},
    {"csisolatin4", 28594}, {"iso-8859-4", 28594}, {"iso-ir-110", 28594}, {"iso8859-4", 28594},
    {"iso88594", 28594}, {"iso_8859-4", 28594}, {"iso_8859-4:1988", 28594}, {"l4", 28594},
    {"latin4", 28594},
    {"csisolatincyrillic", 28595}, {"cyrillic", 28595}, {"iso-8859-5", 28595},
    {"iso-ir-144", 28595}, {"iso8859-5", 28595}, {"iso88595", 28595}, {"iso_8859-5", 28595},
    {"iso_8859-5:1988", 28595},
    {"arabic", 28596}, {"asmo-708", 28596}, {"csiso88596e", 28596}, {"csiso88596i", 28596},
    {"csisolatinarabic", 28596}, {"ecma-114", 28596}, {"iso-8859-6", 28596},
    {"iso-8859-6-e", 28596}, {"iso-8859-6-i", 28596}, {"iso-ir-127", 28596},
    {"iso8859-6", 28596}, {"iso88596", 28596}, {"iso_8859-6", 28596},
    {"iso_8859-6:1987", 28596},
    {"csisolatingreek", 28597}, {"ecma-118", 28597}, {"elot_928", 28597}, {"greek", 28597},
    {"greek8", 28597}, {"iso-8859-7", 28597}, {"iso-ir-126", 28597}, {"iso8859-7", 28597},
    {"iso88597", 28597}, {"iso_8859-7", 28597}, {"iso_8859-7:1987", 28597},
    {"sun_eu_greek", 28597},
    {"csiso88598e", 28598}, {"csisolatinhebrew", 28598}, {"hebrew", 28598},
    {"iso-8859-8", 28598}, {"iso-8859-8-e", 28598}, {"iso-ir-138", 28598},
    {"iso8859-8", 28598}, {"iso88598", 28598}, {"iso_8859-8", 28598},
    {"iso_8859-8:1988", 28598}, {"visual", 28598},
    {"csiso88598i", 38598}, {"iso-8859-8-i", 38598}, {"logical", 38598},
    {"csisolatin6", 28600}, {"iso-8859-10", 28600}, {"iso-ir-157", 28600},
    {"iso8859-10", 28600}, {"iso885910", 28600}, {"l6", 28600}, {"latin6", 28600},
    {"iso-8859-13", 28603}, {"iso8859-13", 28603}, {"iso885913", 28603},
    {"iso-8859-14", 28604}, {"iso8859-14", 28604}, {"iso885914", 28604},
    {"csisolatin9", 28605}, {"iso-8859-15", 28605}, {"iso8859-15", 28605},
    {"iso885915", 28605}, {"iso_8859-15", 28605}, {"l9", 28605},
    // KOI8
    {"cskoi8r", 20866}, {"koi", 20866}, {"koi8", 20866}, {"koi8-r", 20866}, {"koi8_r", 20866},
    {"koi8-ru", 21866}, {"koi8-u", 21866},
    // Macintosh
    {"csmacintosh", 10000}, {"mac", 10000}, {"macintosh", 10000}, {"x-mac-roman", 10000},
    {"x-mac-cyrillic", 10007}, {"x-mac-ukrainian", 10007}, {"mac-cyrillic", 10007},
    {"x-mac-centraleurroman", 10029}, {"x-mac-ce", 10029}, {"mac-centraleurope", 10029},
    // windows-874 .. windows-1258
    {"dos-874", 874}, {"iso-8859-11", 874}, {"iso8859-11", 874}, {"iso885911", 874},
    {"tis-620", 874}, {"windows-874", 874},
    {"cp1250", 1250}, {"windows-1250", 1250}, {"x-cp1250", 1250},
    {"cp1251", 1251}, {"windows-1251", 1251}, {"x-cp1251", 1251},
    {"ansi_x3.4-1968", 1252}, {"ascii", 1252}, {"cp1252", 1252}, {"cp819", 1252},
    {"csisolatin1", 1252}, {"ibm819", 1252}, {"iso-8859-1", 1252}, {"iso-ir-100", 1252},
    {"iso8859-1", 1252}, {"iso88591", 1252}, {"iso_8859-1", 1252},
    {"iso_8859-1:1987", 1252}, {"l1", 1252}, {"latin1", 1252}, {"us-ascii", 1252},
    {"windows-1252", 1252}, {"x-cp1252", 1252},
    {"cp1253", 1253}, {"windows-1253", 1253}, {"x-cp1253", 1253},
    {"cp1254", 1254}, {"csisolatin5", 1254}, {"iso-8859-9", 1254}, {"iso-ir-148", 1254},
    {"iso8859-9", 1254}, {"iso88599", 1254}, {"iso_8859-9", 1254},
    {"iso_8859-9:1989", 1254}, {"l5", 1254}, {"latin5", 1254}, {"windows-1254", 1254},
    {"x-cp1254", 1254},
    {"cp1255", 1255}, {"windows-1255", 1255}, {"x-cp1255", 1255},
    {"cp1256", 1256}, {"windows-1256", 1256}, {"x-cp1256", 1256},
    {"cp1257", 1257}, {"windows-1257", 1257}, {"x-cp1257", 1257},
    {"cp1258", 1258}, {"windows-1258", 1258}, {"x-cp1258", 1258},
    // Chinese
    {"chinese", 936}, {"csgb2312", 936}, {"csiso58gb231280", 936}, {"gb2312", 936},
    {"gb_2312", 936}, {"gb_2312-80", 936}, {"gbk", 936}, {"iso-ir-58", 936}, {"x-gbk", 936},
    {"cp936", 936}, {"ms936", 936}, {"windows-936", 936}, {"euc-cn", 936},
    {"gb18030", 54936},
    {"big5", 950}, {"big5-hkscs", 950}, {"cn-big5", 950}, {"csbig5", 950}, {"x-x-big5", 950},
    {"cp950", 950}, {"ms950", 950}, {"windows-950", 950}, {"euc-tw", 51950},
    // Japanese
    {"cseucpkdfmtjapanese", 51932}, {"euc-jp", 51932}, {"x-euc-jp", 51932}, {"eucjp", 51932},
    {"ujis", 51932},
    {"csiso2022jp", 50220}, {"iso-2022-jp", 50220}, {"iso-2022-jp-1", 50221},
    {"csshiftjis", 932}, {"ms932", 932}, {"ms_kanji", 932}, {"shift-jis", 932},
    {"shift_jis", 932}, {"sjis", 932}, {"windows-31j", 932}, {"x-sjis", 932}, {"cp932", 932},
    {"windows-932", 932}, {"x-ms-cp932", 932}, {"sjis-win", 932}, {"shiftjis", 932},
    // Korean
    {"cseuckr", 949}, {"csksc56011987", 949}, {"euc-kr", 949}, {"iso-ir-149", 949},
    {"korean", 949}, {"ks_c_5601-1987", 949}, {"ks_c_5601-1989", 949}, {"ksc5601", 949},
    {"ksc_5601", 949}, {"windows-949", 949}, {"cp949", 949}, {"uhc", 949},
    // UTF-16 and others
    {"unicodefffe", 1201}, {"utf-16be", 1201},
    {"csunicode", 1200}, {"iso-10646-ucs-2", 1200}, {"ucs-2", 1200}, {"unicode", 1200},
    {"unicodefeff", 1200}, {"utf-16", 1200}, {"utf-16le", 1200},
    {"utf-32", 12000}, {"utf-32le", 12000}, {"utf-32be", 12001},
    {"utf-7", 65000}, {"utf7", 65000}, {"x-unicode20utf7", 65000},
    {"cp437", 437}, {"ibm437", 437}, {"437", 437}, {"cp850", 850}, {"ibm850", 850},
    {"850", 850}, {"cp852", 852}, {"ibm852", 852}, {"852", 852}, {"cp855", 855},
    {"ibm855", 855}, {"855", 855},
};

// 0 means that no override is set and the system's code page counts.
std::atomic<int> g_override{0};

// Worked out once, at the first call, and kept for the life of the process: a later change of
// locale has no effect.
int SystemCodePage()
{
    static const int codePage = [] {
        // A program starts in the "C" locale, and nl_langinfo would report that one's codeset.
        // This call takes the character type locale from the environment, for the whole process.
        std::setlocale(LC_CTYPE, "");
        const char* codeset = nl_langinfo(CODESET);
        const QString name = QString::fromLatin1(codeset ? codeset : "");
        const QString lower = Normalized(name);
        // The C/POSIX locale reports ASCII; like Qt on Linux, its 8-bit text is taken as UTF-8.
        if (lower.isEmpty() || lower == u"ansi_x3.4-1968" || lower == u"ascii"
            || lower == u"us-ascii" || lower == u"posix" || lower == u"c")
            return 65001;
        // A codeset that has no code page, or whose converters ICU cannot open, falls back to
        // UTF-8. A codeset of ISO-8859-1 gives 1252, by the label table.
        const int found = FromCharsetName(name);
        return found != 0 && IsSupported(found) ? found : 65001;
    }();
    return codePage;
}

// Converts ICU's UTF-16 result buffer into a QString.
QString ToUnicode(UConverter* converter, const QByteArray& bytes)
{
    if (bytes.isEmpty())
        return QString();
    // Keeps the capacity below within int32_t: the largest size let through, 1073741815, gives
    // 2147483646.
    if (bytes.size() > (INT32_MAX - 16) / 2)
        throw Error(QStringLiteral("Code page conversion failed: the text is too large"));
    UErrorCode status = U_ZERO_ERROR;
    // Every byte gives at most two UTF-16 units (UTF-7 and some stateful converters aside,
    // which give fewer); one retry covers a converter that needs more.
    int32_t capacity = int32_t(bytes.size()) * 2 + 16;
    QString text(capacity, Qt::Uninitialized);
    int32_t length = ucnv_toUChars(converter, reinterpret_cast<UChar*>(text.data()), capacity,
                                   bytes.constData(), int32_t(bytes.size()), &status);
    // On overflow ICU still returns the full length needed, so the second buffer is sure to fit;
    // the extra unit is for the terminating NUL. The status must be cleared first, because ICU
    // functions return at once when handed a failure.
    if (status == U_BUFFER_OVERFLOW_ERROR) {
        status = U_ZERO_ERROR;
        ucnv_reset(converter);
        capacity = length + 1;
        text = QString(capacity, Qt::Uninitialized);
        length = ucnv_toUChars(converter, reinterpret_cast<UChar*>(text.data()), capacity,
                               bytes.constData(), int32_t(bytes.size()), &status);
    }
    if (U_FAILURE(status))
        throw Error(QStringLiteral("Code page conversion failed: %1").arg(u_errorName(status)));
    // The buffer was sized by estimate: 10 bytes of plain ASCII get room for 36 units, of which 10
    // are kept.
    text.truncate(length);
    return text;
}

// Encodes with the converter's current callback; false when the conversion stopped.
bool FromUnicode(UConverter* converter, const QString& text, QByteArray& bytes)
{
    bytes.clear();
    if (text.isEmpty())
        return true;
    // Text too large for the int32_t capacity counts as a stopped conversion, so Encode throws for
    // it and CanEncode answers false.
    if (text.size() > (INT32_MAX - 16) / 4)
        return false;
    UErrorCode status = U_ZERO_ERROR;
    // Four bytes a unit is an estimate that character references can exceed. 100 times U+3042
    // written as &#12354; needs 800 bytes where 416 are set aside, so the run below is repeated
    // with 801.
    int32_t capacity = int32_t(text.size()) * 4 + 16;
    bytes = QByteArray(capacity, Qt::Uninitialized);
    int32_t length = ucnv_fromUChars(converter, bytes.data(), capacity,
                                     reinterpret_cast<const UChar*>(text.constData()),
                                     int32_t(text.size()), &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
        status = U_ZERO_ERROR;
        ucnv_reset(converter);
        capacity = length + 1;
        bytes = QByteArray(capacity, Qt::Uninitialized);
        length = ucnv_fromUChars(converter, bytes.data(), capacity,
                                 reinterpret_cast<const UChar*>(text.constData()),
                                 int32_t(text.size()), &status);
    }
    // With FromUnicodeStop set, the first character the code page lacks ends up here. The bytes
    // written before it are dropped, so a caller never sees a partial result.
    if (U_FAILURE(status)) {
        bytes.clear();
        return false;
    }
    bytes.truncate(length);
    return true;
}

} // namespace

// A non-zero override wins; the system's code page is not even looked up then.
int AnsiCodePage()
{
    const int override = g_override.load();
    return override != 0 ? override : SystemCodePage();
}

// Passing 0 brings the system's code page back. The number is stored as given, without asking
// IsSupported.
void SetAnsiCodePageOverride(int codePage)
{
    g_override.store(codePage);
}

// Being in the table is not enough, since the ICU in use must also have the converter. Both
// directions are tried because they can name different converters, as for 50220; those that open
// stay in this thread's cache.
bool IsSupported(int codePage)
{
    return OpenConverter(codePage) != nullptr
        && OpenConverter(codePage, Direction::Decode) != nullptr;
}

// Returns 0 for an empty or unknown name. The label table has to come first: it maps "iso-8859-1"
// to 1252, as HTML does, whereas a search by ICU alias would arrive at the table's own entry for
// ISO-8859-1, 28591.
int FromCharsetName(const QString& name)
{
    const QString key = Normalized(name);
    if (key.isEmpty())
        return 0;
    static const std::map<QString, int> labels = [] {
        std::map<QString, int> map;
        for (const LabelEntry& entry : kLabels)
            map.emplace(QString::fromLatin1(entry.label), entry.codePage);
        return map;
    }();
    const auto it = labels.find(key);
    if (it != labels.end())
        return it->second;

    // "cpNNNN", "windows-NNNN", "ibmNNN", "ibm-NNN" for a code page of the table.
    for (const char* prefix : {"windows-", "cp", "ibm-", "ibm", "x-cp"}) {
        const QString p = QString::fromLatin1(prefix);
        if (key.startsWith(p)) {
            // The whole rest must be a number that the page table knows. "windows-28592" gives
            // 28592, while "cp1252x" fails the conversion and "cp99999" has no entry, so both go
            // on to the alias search.
            bool ok = false;
            const int number = key.mid(p.size()).toInt(&ok);
            if (ok && number > 0 && ConverterName(number))
                return number;
        }
    }

    // Any other alias ICU knows, when it names the converter of one of our code pages.
    UErrorCode status = U_ZERO_ERROR;
    const QByteArray latin = key.toLatin1();
    // Alias 0 is the converter's canonical name in ICU's list.
    const char* canonical = ucnv_getAlias(latin.constData(), 0, &status);
    if (U_SUCCESS(status) && canonical && *canonical) {
        for (const PageEntry& entry : kPages) {
            UErrorCode entryStatus = U_ZERO_ERROR;
            // The table may hold an alias too, so its canonical name is fetched before the two are
            // compared. An entry unknown to this ICU is passed over.
            const char* entryCanonical = ucnv_getAlias(entry.converter, 0, &entryStatus);
            if (U_SUCCESS(entryStatus) && entryCanonical
                && ucnv_compareNames(entryCanonical, canonical) == 0)
                return entry.codePage;
        }
    }
    return 0;
}

// 54936 belongs here because GB18030 can encode all of Unicode. For the decoding functions a true
// result means that a leading U+FEFF is taken off the text.
bool IsUnicode(int codePage)
{
    switch (codePage) {
    case 65001:
    case 65000:
    case 1200:
    case 1201:
    case 12000:
    case 12001:
    case 54936:
        return true;
    default:
        return false;
    }
}

namespace {

struct Mark {
    int codePage;
    QByteArrayView bytes;
};
// Views on literals: reading a mark off bytes (per URL decoded) allocates nothing.
const Mark kMarks[] = {
    {65001, QByteArrayView("\xEF\xBB\xBF", 3)},
    {1200, QByteArrayView("\xFF\xFE", 2)},
    {1201, QByteArrayView("\xFE\xFF", 2)},
};

} // namespace

// Empty for a page without an entry, such as 65000, 12000 or 54936, so Encode adds nothing there
// even when a mark is asked for.
QByteArray ByteOrderMark(int codePage)
{
    for (const Mark& m : kMarks) {
        if (m.codePage == codePage)
            return m.bytes.toByteArray();
    }
    return QByteArray();
}

// Returns 0 when no mark is found. The three marks differ in their first byte, so the order of the
// entries does not affect the result.
int FromByteOrderMark(const QByteArray& bytes)
{
    for (const Mark& m : kMarks) {
        if (bytes.startsWith(m.bytes))
            return m.codePage;
    }
    return 0;
}

// Unreadable bytes do not fail but become U+FFFD; an unknown code page throws. At most one U+FEFF
// is removed, so a second one stays in the text.
QString Decode(const QByteArray& bytes, int codePage)
{
    UConverter* converter = RequireConverter(codePage, Direction::Decode);
    QString text = ToUnicode(converter, bytes);
    // The byte-order mark of a Unicode encoding decodes to U+FEFF; it is no part of the text.
    if (IsUnicode(codePage) && text.startsWith(QChar(0xFEFF)))
        text.remove(0, 1);
    return text;
}

// Gives the same text as Decode and, for each UTF-16 unit, the index of the byte where its source
// begins, plus a last entry holding the byte count. The UTF-8 bytes 61 C3 A9 give two units and
// byteAt {0, 1, 3}. For the stateful encodings listed below byteAt comes back empty, so a caller
// must check for that before indexing it.
QString DecodeMapped(const QByteArray& bytes, int codePage, std::vector<qsizetype>& byteAt)
{
    UConverter* converter = RequireConverter(codePage, Direction::Decode);
    byteAt.clear();
    // In these encodings earlier bytes can decide what a later byte means, so an index alone would
    // not tell how to read the bytes from there on.
    switch (ucnv_getType(converter)) {
    case UCNV_ISO_2022:
    case UCNV_HZ:
    case UCNV_UTF7:
    case UCNV_IMAP_MAILBOX:
    case UCNV_EBCDIC_STATEFUL:
    case UCNV_SCSU:
    case UCNV_BOCU1:
        return Decode(bytes, codePage);
    default:
        break;
    }

    // ICU gives the source index of every unit it writes, relative to the source of the call.
    QString text;
    std::vector<int32_t> offsets;
    const char* source = bytes.constData();
    const char* const sourceLimit = source + bytes.size();
    // The buffer is sized for the whole input up to 1 MiB and never grows past 2097168 units;
    // longer input goes through it in several rounds.
    const int32_t chunk = int32_t(std::min<qsizetype>(bytes.size(), 1 << 20)) * 2 + 16;
    std::vector<UChar> units(static_cast<size_t>(chunk));
    offsets.resize(static_cast<size_t>(chunk));
    while (true) {
        // The offsets count from where this call starts reading, and ucnv_toUnicode moves source
        // forward, so the start has to be kept to turn them into positions in bytes.
        const char* const callSource = source;
        UChar* target = units.data();
        UErrorCode status = U_ZERO_ERROR;
        // Each call is given all the remaining input with the flush flag set, so a character cut
        // off at the end becomes U+FFFD instead of being held back for more bytes.
        ucnv_toUnicode(converter, &target, units.data() + chunk, &source, sourceLimit,
                       offsets.data(), true, &status);
        const auto written = target - units.data();
        // Taken over before the status is looked at, because a full buffer also reports an error
        // although its units are good.
        text.append(reinterpret_cast<const QChar*>(units.data()), written);
        const qsizetype base = callSource - bytes.constData();
        for (qsizetype i = 0; i < written; ++i)
            byteAt.push_back(offsets[size_t(i)] < 0 ? -1 : base + offsets[size_t(i)]);
        // No reset here: source already points past what was read, and the converter may still
        // hold units that did not fit.
        if (status == U_BUFFER_OVERFLOW_ERROR)
            continue;
        if (U_FAILURE(status))
            throw Error(QStringLiteral("Code page conversion failed: %1").arg(u_errorName(status)));
        break;
    }
    // Closes the range of the last unit, and gives the loop below a known position to start from.
    byteAt.push_back(bytes.size());
    // A unit whose source ICU could not tell (-1) is taken to begin where the next one does.
    for (qsizetype i = qsizetype(byteAt.size()) - 2; i >= 0; --i) {
        // Going backwards fills a run of unknown positions in one pass: {0, -1, -1, 5} becomes {0,
        // 5, 5, 5}.
        if (byteAt[size_t(i)] < 0)
            byteAt[size_t(i)] = byteAt[size_t(i) + 1];
    }
    if (IsUnicode(codePage) && text.startsWith(QChar(0xFEFF))) {
        // The text and byteAt must lose their first entry together to stay aligned. EF BB BF 61
        // gives {0, 3, 4} at first and {3, 4} after this, so "a" still points at byte 3.
        text.remove(0, 1);
        byteAt.erase(byteAt.begin());
    }
    return text;
}

// Characters the code page lacks become decimal character references with CharRef and a
// substitute, normally "?", with any other mode. Throws when the code page has no converter or the
// conversion fails.
QByteArray Encode(const QString& text, int codePage, bool withBom, Unmappable mode)
{
    UConverter* converter = RequireConverter(codePage);
    UErrorCode status = U_ZERO_ERROR;
    // The callback is set at every call, since the cached converter still has the one from its
    // last use, perhaps in the other mode.
    if (mode == Unmappable::CharRef) {
        ucnv_setFromUCallBack(converter, FromUnicodeCharRef, UCNV_ESCAPE_XML_DEC, nullptr,
                              nullptr, &status);
    } else {
        ucnv_setFromUCallBack(converter, UCNV_FROM_U_CALLBACK_SUBSTITUTE, nullptr, nullptr,
                              nullptr, &status);
        if (U_SUCCESS(status)) {
            static const UChar question[] = {u'?'};
            ucnv_setSubstString(converter, question, 1, &status);
            if (U_FAILURE(status))
                status = U_ZERO_ERROR; // keep the converter's own substitution
        }
    }
    if (U_FAILURE(status))
        throw Error(QStringLiteral("Code page conversion failed: %1").arg(u_errorName(status)));
    QByteArray bytes;
    if (!FromUnicode(converter, text, bytes))
        throw Error(QStringLiteral("Code page conversion failed (code page %1)").arg(codePage));
    // The converters behind the three pages with a mark write none themselves, so it is put in
    // front here. Empty text with a mark asked for gives the mark alone.
    return withBom ? ByteOrderMark(codePage) + bytes : bytes;
}

// Encodes the whole text with the stopping callback and throws the bytes away. Empty text gives
// true for any page that opens, and an unpaired surrogate gives false even for UTF-8.
bool CanEncode(const QString& text, int codePage)
{
    UConverter* converter = OpenConverter(codePage);
    if (!converter)
        return false;
    UErrorCode status = U_ZERO_ERROR;
    ucnv_setFromUCallBack(converter, FromUnicodeStop, nullptr, nullptr, nullptr, &status);
    if (U_FAILURE(status))
        return false;
    QByteArray bytes;
    const bool ok = FromUnicode(converter, text, bytes);
    UErrorCode resetStatus = U_ZERO_ERROR;
    // The converter stays in the cache, so the stopping callback is not left on it. The result is
    // already in ok, and the separate status keeps this step from changing it.
    ucnv_setFromUCallBack(converter, UCNV_FROM_U_CALLBACK_SUBSTITUTE, nullptr, nullptr, nullptr,
                          &resetStatus);
    return ok;
}

} // namespace sm::codepage
