#pragma once
// Reading back what a download saved: a file's bytes, and the attribute values of a saved page.
// Header only: it needs the document model, which the support library does not link.
#include "documents/HtmlDocument.h"
#include "runtime/CodePages.h"
#include "support/FolderTest.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace sm::test {

// The bytes of file, empty when it cannot be read.
inline QByteArray ReadBytes(const QString& file)
{
    return FileBytes(file).value_or(QByteArray());
}

// The attribute values of every element with the tag, in document order, of a saved page.
inline QStringList Attributes(const QString& file, int codePage, const QString& tag,
                              const QString& attr)
{
    html::Document doc;
    doc.write(codepage::Decode(ReadBytes(file), codePage));
    QStringList values;
    const auto elements = doc.all().tags(tag);
    for (int i = 0; i < elements.length(); ++i)
        values.append(elements.item(i).getAttribute(attr).toString());
    return values;
}

} // namespace sm::test
