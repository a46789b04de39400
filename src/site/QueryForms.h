#pragma once
// Local names of files whose URLs differ only by their query ("x.png?id=1", "x.png?id=2"): the
// path alone names one file on disk, so each form after the first gets a name of its own in the
// style-sheet names' manner (x-01.png, x-02.png), unless its bytes turn out to be those of an
// earlier form, which it then shares.
#include <QHash>
#include <QString>
#include <QStringList>

namespace sm {

class QueryForms {
public:
    // The file of url (with its query, without fragment), whose name from the path alone is
    // plainFile. The first URL of a name keeps it; a later one gets the next free numbered name.
    // The same URL always gets the same file. Without mayNumber, a URL that would need a
    // numbered name gets none yet (empty): names are numbered in the order the files arrive, so
    // that a form which then shares an earlier one's file leaves no gap.
    QString fileOf(const QString& url, const QString& plainFile, bool mayNumber = true);

    // After url's file arrived as file: an earlier form's file when that holds the same bytes
    // (file is then removed), else file. Later calls of fileOf for url give the same answer.
    QString settle(const QString& url, const QString& file);

private:
    // Every file handed out, by a 64-bit hash of its name: a hash of the URL it was handed to.
    // Kept as hashes, since it holds an entry for every file of the copy; two names or URLs that
    // collide (odds of one in billions for a large site) would at worst number a form's name
    // without need, or let two forms share a name as they did before forms were told apart.
    QHash<size_t, size_t> m_owner;
    // Only the paths with more than one form: each later form's file and name from the path
    // alone, and the later forms of a name in the order first seen.
    QHash<QString, QString> m_formFile;
    QHash<QString, QString> m_formPlain;
    QHash<QString, QStringList> m_laterForms;
};

// Whether the two files hold the same bytes (both readable).
bool SameFileBytes(const QString& a, const QString& b);

} // namespace sm
