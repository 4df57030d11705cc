// The members of a JSON object in the order the text lists them (QJsonObject sorts
// its keys), so that request headers keep the order the browser sent them in.
#pragma once

#include <QByteArrayView>
#include <QList>
#include <QString>

struct JsonMember {
    QString key;
    QByteArrayView value;  // the member's value as it stands in the text
};

// `text` must already be known to be valid JSON; an array or scalar gives no members.
QList<JsonMember> jsonObjectMembers(QByteArrayView text);
