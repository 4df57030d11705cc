// A scanner over JSON that QJsonDocument has already accepted: it only needs to
// find where each member of the outer object starts and ends (other text stops it safely).
#include "JsonMemberOrder.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace {
class Scanner {
public:
    explicit Scanner(QByteArrayView text) : m_text(text) {}

    bool atEnd() const { return m_pos >= m_text.size(); }
    // The '\0' given at the end matches no JSON delimiter, so callers can compare without testing
    // atEnd first.
    char peek() const { return atEnd() ? '\0' : m_text[m_pos]; }
    qsizetype pos() const { return m_pos; }
    void advance() { ++m_pos; }

    void skipSpace()
    {
        while (!atEnd() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r'))
            ++m_pos;
    }

    void skipString()
    {
        ++m_pos;  // opening quote
        // A backslash takes the next character with it, so an escaped quote does not end the
        // string. On cut-off text m_pos can pass the end, which atEnd and slice both allow for.
        while (!atEnd() && peek() != '"')
            m_pos += peek() == '\\' ? 2 : 1;
        ++m_pos;  // closing quote
    }

    void skipValue()
    {
        if (peek() == '"') {
            skipString();
            return;
        }
        if (peek() == '{' || peek() == '[') {
            // One counter serves braces and brackets, since valid JSON pairs them. In [1,"]"] the
            // quoted bracket is skipped with its string, so depth goes to 1 and returns to 0 only
            // at the last character.
            int depth = 0;
            do {
                const char c = peek();
                if (c == '"') {
                    skipString();
                    continue;
                }
                if (c == '{' || c == '[')
                    ++depth;
                else if (c == '}' || c == ']')
                    --depth;
                ++m_pos;
            } while (depth > 0 && !atEnd());
            return;
        }
        while (!atEnd() && peek() != ',' && peek() != '}' && peek() != ']' && peek() != ' ' &&
               peek() != '\t' && peek() != '\n' && peek() != '\r')
            ++m_pos;
    }

    QByteArrayView slice(qsizetype from) const
    {
        const qsizetype start = qMin(from, m_text.size());
        return m_text.sliced(start, qMin(m_pos, m_text.size()) - start);
    }

private:
    QByteArrayView m_text;
    qsizetype m_pos = 0;
};

QString decodeKey(QByteArrayView quoted)
{
    QByteArray wrapped;
    wrapped.reserve(quoted.size() + 2);
    wrapped.append('[').append(quoted).append(']');
    return QJsonDocument::fromJson(wrapped).array().at(0).toString();
}
}  // namespace

// Values are views into text, so its bytes must outlive the list; keys are decoded copies. A
// repeated key gives one entry per occurrence, in text order.
QList<JsonMember> jsonObjectMembers(QByteArrayView text)
{
    QList<JsonMember> members;
    Scanner scan(text);
    scan.skipSpace();
    if (scan.peek() != '{')
        return members;
    scan.advance();
    for (;;) {
        scan.skipSpace();
        if (scan.peek() != '"')
            return members;  // '}' of an empty object, or the end
        const qsizetype keyStart = scan.pos();
        scan.skipString();
        const QString key = decodeKey(scan.slice(keyStart));
        scan.skipSpace();
        scan.advance();  // ':'
        scan.skipSpace();
        const qsizetype valueStart = scan.pos();
        scan.skipValue();
        members.append({key, scan.slice(valueStart)});
        scan.skipSpace();
        if (scan.peek() != ',')
            return members;
        scan.advance();
    }
}
