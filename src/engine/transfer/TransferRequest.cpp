/*
 * Looks up and edits request headers by name in a linear scan that ignores case and keeps their
 * order.
 */
#include "TransferRequest.h"

void TransferRequest::setHeader(const QString &name, const QString &value)
{
    for (auto &header : headers) {
        if (header.first.compare(name, Qt::CaseInsensitive) == 0) {
            header.second = value;
            return;
        }
    }
    headers.append({name, value});
}

QString TransferRequest::header(const QString &name) const
{
    for (const auto &header : headers)
        if (header.first.compare(name, Qt::CaseInsensitive) == 0)
            return header.second;
    // An absent header and one with an empty value both read as empty; hasHeader tells them apart.
    return {};
}

bool TransferRequest::hasHeader(const QString &name) const
{
    for (const auto &header : headers)
        if (header.first.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

void TransferRequest::removeHeader(const QString &name)
{
    // Drops every match, whereas setHeader changes only the first.
    headers.removeIf([&name](const auto &header) { return header.first.compare(name, Qt::CaseInsensitive) == 0; });
}
