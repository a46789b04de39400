#pragma once
// What every fuzz target shares: the input as Qt bytes and text, and SM_FUZZ_CHECK, which
// states a property of the code under test. A property that fails prints what broke and aborts;
// libFuzzer takes that as a crash and keeps the input, the replay test as a failure.
#include <QByteArray>
#include <QByteArrayList>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#define SM_FUZZ_CHECK(condition)                                                          \
    do {                                                                                  \
        if (!(condition)) {                                                               \
            std::fprintf(stderr, "%s:%d: property failed: %s\n", __FILE__, __LINE__,      \
                         #condition);                                                     \
            std::abort();                                                                 \
        }                                                                                 \
    } while (false)

// The same, with two texts printed when they differ.
#define SM_FUZZ_CHECK_EQ(a, b)                                                            \
    do {                                                                                  \
        const auto& smFuzzA = (a);                                                        \
        const auto& smFuzzB = (b);                                                        \
        if (!(smFuzzA == smFuzzB)) {                                                      \
            std::fprintf(stderr, "%s:%d: property failed: %s == %s\n  left:  %s\n  right: %s\n", \
                         __FILE__, __LINE__, #a, #b, smfuzz::Printable(smFuzzA).constData(), \
                         smfuzz::Printable(smFuzzB).constData());                         \
            std::abort();                                                                 \
        }                                                                                 \
    } while (false)

namespace smfuzz {

// The input without a copy; valid while the call lasts.
inline QByteArray Bytes(const uint8_t* data, size_t size)
{
    return QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
}

inline QByteArray Printable(const QString& text)
{
    QString shown = text.left(4000);
    shown.replace(QChar(0), QLatin1String("\\0"));
    return shown.toUtf8();
}
inline QByteArray Printable(const QByteArray& bytes) { return bytes.left(4000).toPercentEncoding(" /:<>=\"'"); }
template <typename T>
QByteArray Printable(const T& value) { return QByteArray::number(value); }

// Cuts the input into fields at each byte 0x1F (the ASCII unit separator, which real inputs
// seldom hold), so one input can give a target several texts. Missing fields are empty.
inline QList<QByteArray> Fields(const QByteArray& input, int count)
{
    QList<QByteArray> fields = input.split('\x1f');
    while (fields.size() < count)
        fields.append(QByteArray());
    return fields;
}

} // namespace smfuzz
