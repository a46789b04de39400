#pragma once
// The one exception type of the program: platform-style failures with a user-readable message.
#include <QString>
#include <stdexcept>

namespace sm {

class Error : public std::runtime_error {
public:
    explicit Error(const QString& message)
        : std::runtime_error(message.toStdString()), m_message(message), m_english(message) {}
    // A failure whose message is in the window's language (Japanese), with the same message in
    // English for the terminal and the copy's records, which speak English throughout.
    Error(const QString& message, const QString& inEnglish)
        : std::runtime_error(message.toStdString()), m_message(message), m_english(inEnglish) {}
    // As the window shows it.
    const QString& message() const { return m_message; }
    // As the terminal and the copy's records word it: the message itself when it is English.
    const QString& english() const { return m_english; }

private:
    QString m_message;
    QString m_english;
};

} // namespace sm
