#pragma once
// The one exception type of the program: platform-style failures with a user-readable message.
#include <QString>
#include <stdexcept>

namespace sm {

class Error : public std::runtime_error {
public:
    explicit Error(const QString& message)
        : std::runtime_error(message.toStdString()), m_message(message) {}
    const QString& message() const { return m_message; }

private:
    QString m_message;
};

} // namespace sm
